// Every operating-system call of the tool's own code lives behind this
// header: console I/O, environment, clocks, file status, directories and
// safe file replacement. Keep it small; a port to another system replaces
// only platform_*.cpp.
//
// The libraries reach the system on their own, and a port must check them:
// - the secure random source: OpenSSL (RAND_bytes, for the tokens);
// - the trust store: OpenSSL reads the default certificate file and
//   directory, or SSL_CERT_FILE / SSL_CERT_DIR, once per run;
// - OpenSSL's configuration file, read when the library starts;
// - name lookup, sockets, TLS connections and proxies: libcurl;
// - the local time zone (TZ, the zone files): the C library, through
//   localNow().
// libfyaml and the JSON reader work on texts in memory only.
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

// Clocks.
// The current local time, broken down.
void localNow(std::tm* out);
// Wall-clock time as seconds and nanoseconds since the Unix epoch.
struct WallTime {
  int64_t sec = 0;
  int32_t nsec = 0;
};
WallTime wallNow();
// Milliseconds of a clock that never jumps, from an arbitrary start: for
// deadlines within the run.
int64_t monotonicMs();

// Environment: false when `name` is unset, else its value in *value (which
// may be empty).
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
