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

// Whole-file read of a regular file of at most `maxBytes` bytes. Anything
// else fails without reading: a FIFO or a device could block the run or
// never end, and a huge file would exhaust memory. The open does not wait
// for a writer (non-blocking), so a FIFO is refused at once. The error
// text names the operation and the path.
Err readWholeFile(const std::string& path, std::string* out, uint64_t maxBytes);

// "64 MiB", "4 KiB" or "100 bytes": a size limit as error texts show it.
std::string sizeText(uint64_t bytes);

// Enough of a file's status to tell one version of it from another: a
// rename keeps all of it, a write changes the size or the modification
// time, a new file has another inode. Links are followed.
struct FileId {
  PathState state = PathState::Unknown;  // Unknown never equals anything
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtimeSec = 0;
  int32_t mtimeNsec = 0;
};
bool operator==(const FileId& a, const FileId& b);
FileId fileIdentity(const std::string& path);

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
// The identity the target will have once the staged file is renamed over it.
FileId stagedIdentity(const StagedFile& f);

// stageFile + commitStaged, discarding the temporary file on failure.
Err replaceFile(const std::string& path, std::string_view data, unsigned newMode);
