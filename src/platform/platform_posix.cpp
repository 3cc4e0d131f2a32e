// POSIX implementation of platform.h.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// The process's environment array from the C library; childEnvironment() copies it to build the
// shell's variables.
extern char** environ;

namespace {

// Loops because write() may take only part of the data, retrying on EINTR; on any other error the
// rest is dropped, so output failures never reach callers.
void writeFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a console that cannot take output must not stop the run
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Standard output not yet written. A plain array, with no destructor to
// run before the flush at exit.
char outBuf[64 * 1024];
// Count of bytes at the front of outBuf still to be written; writeStdout() grows it and
// flushStdout() resets it to zero.
size_t outLen = 0;

// The handler that set_terminate() replaced in platformInit(); it still runs, after our flush.
std::terminate_handler priorTerminate = nullptr;

// Runs on an uncaught exception: pending standard output goes out before the earlier handler
// reports the exception, and std::abort() ends the run if there was no earlier handler.
[[noreturn]] void flushAndTerminate() {
  flushStdout();
  if (priorTerminate) priorTerminate();  // prints what was thrown, aborts
  std::abort();
}

}  // namespace

// For example sysError("stat", "/a", ENOENT) gives "stat /a: " followed by the C library's text
// for ENOENT.
std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

// Starts at 4096 bytes and doubles on ERANGE (4096, 8192, ... 1 MiB); any other error, or ERANGE
// at 1 MiB, gives "".
std::string workingDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE || buf.size() >= (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
}

// Only the last slash counts: "a/b/c" gives "a/b", "c" gives ".", "/c" gives "/", and "a/b/" gives
// "a/b".
std::string dirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// With SIGPIPE ignored, a write to a closed pipe fails with EPIPE, which writeFd() drops. atexit()
// covers a return from main() and exit(), the terminate handler covers uncaught exceptions, and
// exitNow() flushes itself because _exit() skips both.
void platformInit() {
  std::signal(SIGPIPE, SIG_IGN);
  std::atexit(flushStdout);
  priorTerminate = std::set_terminate(flushAndTerminate);
}

// When data does not fit in the room left, pending bytes go out first so order is kept; data of 64
// KiB or more then bypasses the buffer. Example: 60000 pending plus 10000 new flushes 60000, then
// copies the 10000.
void writeStdout(std::string_view data) {
  if (outLen + data.size() > sizeof outBuf) {
    flushStdout();
    if (data.size() >= sizeof outBuf) {
      writeFd(1, data);
      return;
    }
  }
  std::memcpy(outBuf + outLen, data.data(), data.size());
  outLen += data.size();
}

void flushStdout() {
  if (outLen == 0) return;
  // outLen is zeroed before the write, so bytes that fail to go out are lost rather than sent
  // twice.
  size_t n = outLen;
  outLen = 0;
  writeFd(1, std::string_view(outBuf, n));
}

// Flushing first keeps standard output's earlier text ahead of this message, even when both go to
// one pipe.
void writeStderr(std::string_view data) {
  flushStdout();
  writeFd(2, data);
}

// Flushes first so a prompt shows before the wait; returns read()'s own count, with -1 only after
// a non-EINTR error has set *err.
long readStdin(char* buf, unsigned long n, std::string* err) {
  flushStdout();
  for (;;) {
    ssize_t r = ::read(0, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) *err = std::string("read /dev/stdin: ") + std::strerror(errno);
    return static_cast<long>(r);
  }
}

// isatty() returns 1 only for a terminal.
bool stdinIsTerminal() { return ::isatty(0) == 1; }

// _exit() runs no atexit handlers, so the buffer must be written here or it is lost.
void exitNow(int status) {
  flushStdout();
  ::_exit(status);
}

void localNow(std::tm* out) {
  std::time_t t = ::time(nullptr);
  ::localtime_r(&t, out);
}

WallTime wallNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

// Example: 5 s and 250000000 ns give 5250 ms; leftover nanoseconds are dropped.
int64_t monotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// An empty value still returns true, which is how callers tell a variable set to "" from an unset
// one.
bool getEnv(const char* name, std::string* value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  *value = v;
  return true;
}

// stat() follows links, so a link to a missing file is Missing (ENOENT); ENOTDIR and permission
// errors are Unknown.
PathState pathState(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return PathState::Present;
  if (errno == ENOENT) return PathState::Missing;
  return PathState::Unknown;
}

namespace {

// Fills every field fileIdentity() compares, using the nanosecond modification time of POSIX stat.
FileId idOf(const struct stat& st) {
  FileId id;
  id.state = PathState::Present;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  id.mtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return id;
}

}  // namespace

// Picks the largest unit that divides exactly: 67108864 gives "64 MiB", 4096 gives "4 KiB", 1536
// gives "1536 bytes".
std::string sizeText(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Checks run in order and the first that fails sets *why. fstat() on the open descriptor judges
// the file actually opened, not whatever is at its name by now.
bool sideFileTrusted(int openFile, std::string* why) {
  struct stat st;
  if (::fstat(openFile, &st) != 0) {
    *why = std::string("cannot be examined: ") + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *why = "is a directory";
  } else if (!S_ISREG(st.st_mode)) {
    *why = std::string("is ") + fileKindText(st.st_mode) + ", not a regular file";
  } else if (st.st_nlink != 1) {
    *why = "has " + std::to_string(st.st_nlink) + " links";
  } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    *why = "belongs to uid " + std::to_string(st.st_uid);
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = (st.st_mode & S_IWOTH) ? "is writable by every user" : "is writable by its group";
  } else {
    return true;
  }
  return false;
}

// O_NONBLOCK lets the open return at once on a FIFO with no writer, and fstat() on that same
// descriptor decides before any read blocks.
Err readWholeFile(const std::string& path, std::string* out, uint64_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err::of(sysError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Err::of(sysError("stat", path, e));
  }
  Err refused;
  // A directory keeps the error its read would give.
  if (S_ISDIR(st.st_mode)) refused = Err::of(sysError("read", path, EISDIR));
  else if (!S_ISREG(st.st_mode)) refused = Err::of("read " + path + ": " + fileKindText(st.st_mode) + ", not a regular file");
  else if (static_cast<uint64_t>(st.st_size) > maxBytes) refused = Err::of("read " + path + ": file larger than " + sizeText(maxBytes));
  // An Err tests true when it holds an error, as makeDirs() relies on too.
  if (refused) {
    ::close(fd);
    return refused;
  }
  std::string data;
  // The size from fstat() is only a hint for the reservation; the loop below still enforces
  // maxBytes.
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Err::of(sysError("read", path, e));
    }
    // A read of 0 is end of file; the chunk check below refuses a file that grew past maxBytes
    // after fstat().
    if (n == 0) break;
    // The file may grow while it is read.
    if (data.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return Err::of("read " + path + ": file larger than " + sizeText(maxBytes));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *out = std::move(data);
  return Err::ok();
}

// Unknown never matches, not even Unknown, so a failed look always counts as a change; two Missing
// ids are equal whatever their other fields hold.
bool operator==(const FileId& a, const FileId& b) {
  if (a.state == PathState::Unknown || b.state == PathState::Unknown) return false;
  if (a.state != b.state) return false;
  if (a.state == PathState::Missing) return true;
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtimeSec == b.mtimeSec &&
         a.mtimeNsec == b.mtimeNsec;
}

// A failed fstat() gives the default FileId, whose state is Unknown.
FileId fileIdentity(int openFile) {
  struct stat st;
  return ::fstat(openFile, &st) == 0 ? idOf(st) : FileId{};
}

FileId fileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return idOf(st);
  FileId id;
  id.state = errno == ENOENT ? PathState::Missing : PathState::Unknown;
  return id;
}

// Recurses on dirPart() first, so "a/b/c" creates "a", then "a/b", then "a/b/c"; the recursion
// stops at ".", "/", or a parent equal to dir.
Err makeDirs(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Err::ok();
    return Err::of(sysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirPart(dir);
  if (parent != dir && parent != "." && parent != "/") {
    Err e = makeDirs(parent, mode);
    if (e) return e;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile; anything else in its place
    // (a dangling link, a file) is a failure.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Err::ok();
    return Err::of(sysError("mkdir", dir, err));
  }
  return Err::ok();
}

// Walks up with dirPart() while stat() reports ENOENT or ENOTDIR: for "/srv/app/data" with only
// "/srv" present, /srv must be a directory the running user can write and search.
Err checkDirsCreatable(const std::string& dir) {
  std::string at = dir;
  struct stat st;
  while (::stat(at.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return Err::of(sysError("stat", at, errno));
    std::string parent = dirPart(at);
    // dirPart() returns its input only for "/" or ".", so the walk ended without finding anything.
    if (parent == at) return Err::of(sysError("stat", at, ENOENT));
    at = parent;
  }
  if (!S_ISDIR(st.st_mode)) return Err::of(sysError("mkdir", at, ENOTDIR));
  // Writing a file in an existing directory, or a directory in its parent.
  if (::faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Err::of(at == dir ? "cannot create files in " + at + ": " + std::strerror(errno)
                             : "cannot create " + dir + " in " + at + ": " + std::strerror(errno));
  }
  return Err::ok();
}

// An empty PATH entry means the current directory: PATH "/bin::/usr/bin" tries "/bin/x", "./x",
// then "/usr/bin/x"; with PATH unset, "/usr/bin:/bin" is searched.
bool programFound(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
  };
  if (program.find('/') != std::string::npos) return executable(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  for (;;) {
    size_t colon = dirs.find(':');
    std::string_view d = dirs.substr(0, colon);
    if (executable((d.empty() ? std::string(".") : std::string(d)) + "/" + program)) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

Err checkPathLength(std::string_view path) {
  // Example: with PATH_MAX 4096, at most 4095 bytes are allowed.
  constexpr size_t kMaxPath = PATH_MAX - 1;  // PATH_MAX counts the final NUL
  if (path.size() > kMaxPath) {
    return Err::of("the path is " + std::to_string(path.size()) +
                   " bytes long; this system takes at most " + std::to_string(kMaxPath));
  }
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > NAME_MAX) {
      // The name is longer than NAME_MAX, so 24 bytes stay inside it; stepping back over UTF-8
      // continuation bytes (10xxxxxx) keeps a character from being split.
      size_t shown = 24;  // the start of the name, cut between characters
      while (shown > 0 && (static_cast<unsigned char>(path[start + shown]) & 0xC0) == 0x80) --shown;
      return Err::of("a name in the path is " + std::to_string(end - start) +
                     " bytes long (\"" + std::string(path.substr(start, shown)) +
                     "...\"); this system takes at most " + std::to_string(NAME_MAX));
    }
    start = end + 1;
  }
  return Err::ok();
}

// Keeps what comes before the last slash, then resolves it: "a/./b/../c/f" gives "a/c", "../../x"
// gives "../..", "/../x" gives "/", and "f" gives ".".
std::string cleanDir(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
  bool rooted = !dir.empty() && dir[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string_view::npos) j = dir.size();
    std::string_view el = dir.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // ".." cancels the previous name unless that is itself ".."; above the root it is dropped,
      // while in a relative path it is kept.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(el);
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

void markCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  // Sets the flag only when missing, leaving the descriptor's other flags as they were.
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

namespace {

// Our environment with `name` set to `value`, for the child.
std::vector<std::string> childEnvironment(const char* name, const std::string& value) {
  // Every entry starting with "name=" is dropped and one new entry is appended, so the child sees
  // the variable exactly once.
  std::string prefix = std::string(name) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).substr(0, prefix.size()) != prefix) env.emplace_back(*e);
  }
  env.push_back(prefix + value);
  return env;
}

// Any status that is not a normal exit is reported as Signaled, with code 0 when it carries no
// terminating signal.
ShellOutcome outcomeOf(int status) {
  ShellOutcome o;
  if (WIFEXITED(status)) {
    o.kind = ShellOutcome::Exited;
    o.code = WEXITSTATUS(status);
  } else {
    o.kind = ShellOutcome::Signaled;
    o.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return o;
}

}  // namespace

ShellOutcome runShellCommand(const std::string& command, const char* envName,
                             const std::string& envValue, int64_t timeoutSeconds) {
  // The child writes to our standard output and error directly: what we
  // made before it goes out first.
  flushStdout();
  std::vector<std::string> env = childEnvironment(envName, envValue);
  std::vector<char*> envp;
  // envp points into env's strings and argv into these locals, so both must outlive posix_spawn();
  // the copies give the non-const char* it takes.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string sh = "sh", dashC = "-c", cmd = command;
  char* argv[] = {sh.data(), dashC.data(), cmd.data(), nullptr};

  // posix_spawn rather than fork: nothing unsafe runs between the two, even
  // with the HTTP client's resolver threads about. The child gets a process
  // group of its own (so a timeout can kill all it started), default
  // signal handling and mask (we ignore SIGPIPE), and no stdin.
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t files;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&files);
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGPIPE);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child's pid its group id, so kill(-pid) below reaches the shell and
  // everything it starts in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  // An ignored signal stays ignored across exec, so SIGPIPE is set back to its default for the
  // child.
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawn() returns its error number rather than setting errno, hence strerror(rc) below.
  int rc = ::posix_spawn(&pid, "/bin/sh", &files, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ShellOutcome o;
    o.error = std::string("cannot start /bin/sh: ") + std::strerror(rc);
    return o;
  }

  // Polled with a growing pause (1 ms up to 50 ms): no signal handler to
  // install and restore, and a reload takes far longer than the pause.
  const int64_t deadline = monotonicMs() + timeoutSeconds * 1000;
  int64_t pause = 1;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return outcomeOf(status);
    if (r < 0 && errno != EINTR) {
      ShellOutcome o;
      o.error = std::string("waitpid: ") + std::strerror(errno);
      return o;
    }
    int64_t left = deadline - monotonicMs();
    if (left <= 0) break;
    int64_t ms = std::min(pause, left);
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    ::nanosleep(&ts, nullptr);
    pause = std::min<int64_t>(pause * 2, 50);
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ShellOutcome o;
  o.kind = ShellOutcome::TimedOut;
  return o;
}

// Directories and regular files are not named here; callers test for those first.
const char* fileKindText(unsigned mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unknown kind of file";
}

// getpwuid_r() keeps the entry's strings in buf; a failed or empty lookup leaves just the number.
std::string userText(uint32_t uid) {
  std::string text = "uid " + std::to_string(uid);
  struct passwd pw, *found = nullptr;
  char buf[16384];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) text += std::string(" (") + pw.pw_name + ")";
  return text;
}

std::string groupText(uint32_t gid) {
  std::string text = "gid " + std::to_string(gid);
  struct group gr, *found = nullptr;
  char buf[16384];
  if (::getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found) text += std::string(" (") + gr.gr_name + ")";
  return text;
}

bool userIdByName(const std::string& name, uint32_t* id) {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  // A lookup error and an unknown name both give false, leaving *id unchanged.
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  *id = pw.pw_uid;
  return true;
}

bool groupIdByName(const std::string& name, uint32_t* id) {
  struct group gr, *found = nullptr;
  std::vector<char> buf(16384);
  if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
  *id = gr.gr_gid;
  return true;
}

// The effective id, the same one the ownership checks in this file compare against.
uint32_t runningUserId() { return ::geteuid(); }
