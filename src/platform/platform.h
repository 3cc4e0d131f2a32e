// Every operating-system call of the tool's own code lives behind this
// header: console I/O, environment, clocks, file status and directories;
// safe file replacement has a header of its own, platform/file_replace.h. Keep
// both small; a port to another system replaces only platform*_posix.cpp.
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

#include "base/error.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Called first in main(): a write to a closed pipe must fail, not kill us,
// and standard output is flushed however the process ends (see below).
void platformInit();

// Console. Standard output is buffered: writeStdout() collects the bytes,
// and they go out before anything is written to standard error, before
// standard input is read, in exitNow(), when the process ends normally
// (a return from main(), exit()) and when it terminates on an uncaught
// exception. So the two channels keep the order in which their texts were
// made, even through one pipe. runShellCommand() flushes before it starts
// its child, and so must anything else that ever starts one. Write failures
// are ignored.
void writeStdout(std::string_view data);
void flushStdout();
void writeStderr(std::string_view data);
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

// The working directory, or "" when it cannot be told.
std::string workingDirectory();

// Environment: false when `name` is unset, else its value in *value (which
// may be empty).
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
FileId fileIdentity(int openFile);

// The text of a failed system call on a path, e.g.
// "open /etc/x: No such file or directory".
std::string sysError(const char* op, const std::string& path, int err);

// The directory that holds `path`, as written: "." for a bare name, "/" for
// a name in the root; nothing is cleaned (see cleanDir()).
std::string dirPart(const std::string& path);

// A side file of a run (the lock, the commit record, the run record) is
// trusted only as an open file that is regular, has one link, belongs to
// root or the running user and is writable by neither group nor others:
// anything else may have been put there, or be changed, by another user.
// False with the reason in *why ("is a FIFO", "has 2 links", ...).
bool sideFileTrusted(int openFile, std::string* why);

// Accounts as messages show them: "uid 1001 (alice)", or "uid 1001" for a
// number with no account; likewise "gid 50 (staff)".
std::string userText(uint32_t uid);
std::string groupText(uint32_t gid);

// What a file that is not a regular one is, from its type bits: "a FIFO",
// "a character device", "a block device", "a socket", or "an unknown kind
// of file".
const char* fileKindText(unsigned mode);

// Accounts: the id of the user or group called `name` in the system's
// account database; false when there is none (or the lookup fails).
bool userIdByName(const std::string& name, uint32_t* id);
bool groupIdByName(const std::string& name, uint32_t* id);
// The id the run's files get by default (the effective user).
uint32_t runningUserId();

// Creates `dir` and all missing parents with `mode` (less the umask).
Err makeDirs(const std::string& dir, unsigned mode);

// Without creating anything: ok when `dir` is a directory, or when
// makeDirs() could create it: its nearest existing ancestor is a directory
// the running user may write to and search. Otherwise the reason, naming
// the directory at fault.
Err checkDirsCreatable(const std::string& dir);

// True when `program` would start as a command: with a "/", an executable
// regular file at that path; without, one in a directory of PATH.
bool programFound(const std::string& program);

// Whether the system takes `path` as a path at all: at most PATH_MAX - 1
// bytes, and no name in it longer than NAME_MAX bytes. A longer one fails
// every call that names it; the error says which limit and by how much.
Err checkPathLength(std::string_view path);

// The directory part of a path, lexically cleaned: repeated separators
// collapsed, "." and ".." resolved, no trailing separator; "." when the path
// has no directory part.
std::string cleanDir(std::string_view path);

// Makes an open descriptor close when a program is started (for those the
// libraries open: ours are opened so from the start).
void markCloseOnExec(int fd);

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
