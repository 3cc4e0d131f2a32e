// POSIX implementation of platform.h.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern char** environ;

namespace {

std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

void writeFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // ignored, as the conventions ask
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

Err writeAllFd(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err::of(sysError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Err::ok();
}

mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

std::string dirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links from `path` to the file they finally name, which
// may not exist yet. Gives up after 40 links, as the kernel does.
Err resolveLinks(const std::string& path, std::string* out) {
  std::string cur = path;
  for (int i = 0; i < 40; ++i) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = cur;
      return Err::ok();
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
    if (n < 0) return Err::of(sysError("readlink", cur, errno));
    std::string link(buf.data(), static_cast<size_t>(n));
    cur = (!link.empty() && link[0] == '/') ? link : dirPart(cur) + "/" + link;
  }
  return Err::of(sysError("open", path, ELOOP));
}

void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: not every file system supports it
  ::close(fd);
}

}  // namespace

void platformInit() { std::signal(SIGPIPE, SIG_IGN); }

void writeStdout(std::string_view data) { writeFd(1, data); }
void writeStderr(std::string_view data) { writeFd(2, data); }

long readStdin(char* buf, unsigned long n, std::string* err) {
  for (;;) {
    ssize_t r = ::read(0, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) *err = std::string("read /dev/stdin: ") + std::strerror(errno);
    return static_cast<long>(r);
  }
}

bool stdinIsTerminal() { return ::isatty(0) == 1; }

void exitNow(int status) { ::_exit(status); }

void localTime(std::time_t t, std::tm* out) { ::localtime_r(&t, out); }

WallTime wallNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

bool getEnv(const char* name, std::string* value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  *value = v;
  return true;
}

PathState pathState(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return PathState::Present;
  if (errno == ENOENT) return PathState::Missing;
  return PathState::Unknown;
}

Err readWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err::of(sysError("open", path, errno));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Err::of(sysError("read", path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *out = std::move(data);
  return Err::ok();
}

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

Err stageFile(const std::string& path, std::string_view data, unsigned newMode,
              StagedFile* out) {
  *out = StagedFile{};
  std::string target;
  Err e = resolveLinks(path, &target);
  if (e) return e;

  struct stat old;
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    return Err::of(sysError("open", target, S_ISDIR(old.st_mode) ? EISDIR : EINVAL));
  }

  std::string dir = dirPart(target);
  size_t slash = target.rfind('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name is 12 bytes longer than the target's; shorten it so
  // a target name near the 255-byte limit can still be replaced.
  if (base.size() > 200) base.resize(200);
  std::string tmpl = dir + "/." + base + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return Err::of(sysError("open", path, errno));
  out->target = target;
  out->temp = name.data();
  out->fd = fd;

  e = writeAllFd(fd, data, path);
  if (!e && ::fsync(fd) != 0) e = Err::of(sysError("sync", path, errno));
  if (!e) {
    out->mode = exists ? (old.st_mode & 07777) : (newMode & ~currentUmask() & 07777);
    if (exists) {
      // Keep owner and group where we may; an ordinary user cannot give a
      // file away, and that is fine. Still 0600, so this shows nothing.
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, (uid_t)-1, old.st_gid);
    }
  }
  if (e) discardStaged(out);
  return e;
}

Err commitStaged(StagedFile* f) {
  if (f->temp.empty()) return Err::ok();
  // The final mode only now, right before the rename: until here the file
  // stays private, also while the other files of a set are staged.
  Err e;
  if (::fchmod(f->fd, f->mode) != 0) e = Err::of(sysError("chmod", f->target, errno));
  int fd = f->fd;
  f->fd = -1;
  if (::close(fd) != 0 && !e) e = Err::of(sysError("close", f->target, errno));
  if (!e && ::rename(f->temp.c_str(), f->target.c_str()) != 0) {
    e = Err::of(sysError("rename", f->target, errno));
  }
  if (e) {
    discardStaged(f);
    return e;
  }
  f->temp.clear();
  syncDir(dirPart(f->target));
  return Err::ok();
}

void discardStaged(StagedFile* f) {
  if (f->fd >= 0) ::close(f->fd);
  f->fd = -1;
  if (f->temp.empty()) return;
  ::unlink(f->temp.c_str());
  f->temp.clear();
}

Err replaceFile(const std::string& path, std::string_view data, unsigned newMode) {
  StagedFile f;
  Err e = stageFile(path, data, newMode, &f);
  if (e) return e;
  return commitStaged(&f);
}

namespace {

// Our environment with `name` set to `value`, for the child.
std::vector<std::string> childEnvironment(const char* name, const std::string& value) {
  std::string prefix = std::string(name) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).substr(0, prefix.size()) != prefix) env.emplace_back(*e);
  }
  env.push_back(prefix + value);
  return env;
}

int64_t monotonicMillis() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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
  std::vector<std::string> env = childEnvironment(envName, envValue);
  std::vector<char*> envp;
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
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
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
  const int64_t deadline = monotonicMillis() + timeoutSeconds * 1000;
  int64_t pause = 1;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return outcomeOf(status);
    if (r < 0 && errno != EINTR) {
      ShellOutcome o;
      o.error = std::string("waitpid: ") + std::strerror(errno);
      return o;
    }
    int64_t left = deadline - monotonicMillis();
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
