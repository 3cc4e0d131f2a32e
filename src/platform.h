// Every operating-system call of the tool lives behind this header: console
// I/O, environment, time, file status, directories and safe file
// replacement. Keep it small; a port to another system replaces only
// platform_*.cpp.
#pragma once

#include "error.h"

#include <cstddef>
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
// renames it over the target. Everything goes through a handle on the
// target's directory, so the checks below and the rename see the same
// directory and nothing is looked up again by path in between.
//
// A symbolic link at the target (and at each file it leads to) is followed,
// so a link stays a link. An existing target keeps its mode and (where
// permitted) its owner and group; a new file gets `newMode` less the umask.
// The temporary file is never readable by others: it is created 0600 and
// widened only to the final mode just before the rename, so one left behind
// by a crash while staging stays private.
//
// A directory others may change names in is one that is group- or
// world-writable, or that belongs to a user other than the running user and
// root. In such a directory a link or an existing file that belongs to
// neither the running user nor root may have been put there to catch the
// new content: staging refuses it, names the path and says why, and leaves
// nothing behind. Everywhere else links are followed and owners kept as
// the operator set them.
struct StagedFile {
  std::string target;  // the file replaced, as a path for messages (links followed)
  std::string name;    // its name in its directory
  std::string temp;    // the staged temporary file's name there, empty when none
  int dirFd = -1;      // the directory, held from the checks until finishStaged()
  bool dirReadable = false;  // dirFd can be flushed as it is
  uint64_t dirDev = 0, dirIno = 0;  // tells one directory from another
  int fd = -1;         // the temporary file, open until the commit
  unsigned mode = 0;   // the mode it takes at the commit
  unsigned long links = 0;  // hard links of the replaced file; 0 for a new one
};
// A directory the temporary file cannot be created in (permission, a
// read-only file system) gives an error naming that directory.
Err stageFile(const std::string& path, std::string_view data, unsigned newMode,
              StagedFile* out);
// Renames the staged file over its target. The directory is not flushed:
// see finishStaged().
Err commitStaged(StagedFile* f);
// Makes the renames of committed files durable: flushes each distinct
// directory among `files` once (best effort: not every file system can),
// then releases their directory handles. Until it returns, a crash may
// undo any of the renames, each file staying whole with its old or its new
// content.
void finishStaged(StagedFile* files, size_t n);
// Removes the staged temporary file, if any, and releases the directory
// handle. Safe to call twice.
void discardStaged(StagedFile* f);

// stageFile + commitStaged + finishStaged, discarding the temporary file on
// failure.
Err replaceFile(const std::string& path, std::string_view data, unsigned newMode);
