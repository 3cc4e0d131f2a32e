// Every operating-system call of the tool lives behind this header: console
// I/O, environment, time, file status, directories and safe file
// replacement. Keep it small; a port to another system replaces only
// platform_*.cpp.
#pragma once

#include "error.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Called first in main(): a write to a closed pipe must fail, not kill us.
void platformInit();

// Console.
void writeStdout(std::string_view data);  // failures ignored
void writeStderr(std::string_view data);  // failures ignored
// Reads up to `n` bytes; 0 at end of input, -1 on error (text in *err).
long readStdin(char* buf, unsigned long n, std::string* err);
bool stdinIsTerminal();
[[noreturn]] void exitNow(int status);

void localTime(std::time_t t, std::tm* out);
// Wall-clock time as seconds and nanoseconds since the Unix epoch.
struct WallTime {
  int64_t sec = 0;
  int32_t nsec = 0;
};
WallTime wallNow();

// Environment: nullopt-like empty flag when unset.
bool getEnv(const char* name, std::string* value);

// File status. Missing means "no such file or directory" (a missing file or
// a missing directory on the way to it); every other failure is Unknown.
enum class PathState { Present, Missing, Unknown };
PathState pathState(const std::string& path);

// Whole-file read; the error text names the operation and the path.
Err readWholeFile(const std::string& path, std::string* out);

// Creates `dir` and all missing parents with `mode` (less the umask).
Err makeDirs(const std::string& dir, unsigned mode);

// The directory part of a path, lexically cleaned: repeated separators
// collapsed, "." and ".." resolved, no trailing separator; "." when the path
// has no directory part.
std::string cleanDir(std::string_view path);

// Safe replacement of a file: the new content is written to a temporary
// file beside the target and flushed to disk, and only commitStaged()
// renames it over the target. The target's path is followed through
// symbolic links, so a link stays a link. An existing target's mode and
// (where permitted) owner and group are kept; a new file gets `newMode`
// less the umask. The temporary file is never readable by others: it is
// created 0600 and widened only to the final mode just before the rename,
// so one left behind by a crash while staging stays private.
struct StagedFile {
  std::string target;  // the real file to replace (links followed)
  std::string temp;    // the staged temporary file, empty when none
  int fd = -1;         // the temporary file, open until the commit
  unsigned mode = 0;   // the mode it takes at the commit
};
Err stageFile(const std::string& path, std::string_view data, unsigned newMode,
              StagedFile* out);
// Renames the staged file over its target and flushes the directory.
Err commitStaged(StagedFile* f);
// Removes the staged temporary file, if any. Safe to call twice.
void discardStaged(StagedFile* f);

// stageFile + commitStaged, discarding the temporary file on failure.
Err replaceFile(const std::string& path, std::string_view data, unsigned newMode);

// Runs `command` through the system shell ("/bin/sh -c"), with the variable
// `envName` set to `envValue` on top of our environment, standard input
// from the null device and our standard output and error. The command runs
// in a process group of its own; once `timeoutSeconds` have passed the
// whole group is killed. Returns how it ended.
struct ShellOutcome {
  enum Kind { Exited, Signaled, TimedOut, NotStarted } kind = NotStarted;
  int code = 0;       // the exit status (Exited) or the signal (Signaled)
  std::string error;  // why it could not start (NotStarted)
};
ShellOutcome runShellCommand(const std::string& command, const char* envName,
                             const std::string& envValue, int64_t timeoutSeconds);
