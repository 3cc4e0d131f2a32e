// POSIX implementation of platform/file_lock.h.
#include "platform/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// O_CREAT makes a missing file. O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC keep out a link, a wait on a
// FIFO and child processes. An opened descriptor is kept only when sideFileTrusted accepts it.
LockOpen openLockFile(const std::string& path, int* handle, Err* err) {
  // Read-only is enough for flock.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd >= 0) {
    std::string why;
    if (sideFileTrusted(fd, &why)) {
      *handle = fd;
      return LockOpen::Opened;
    }
    ::close(fd);
    *err = Err::of("ignoring " + path + ": it " + why);
    return LockOpen::Untrusted;
  }
  // errno is copied before the error texts are built, since building them may change it.
  int e = errno;
  if (e == ELOOP || e == EISDIR || e == ENXIO) {
    *err = Err::of("ignoring " + path + ": it is " +
                   (e == ELOOP ? "a symbolic link" : e == EISDIR ? "a directory" : "not a regular file"));
    return LockOpen::Untrusted;
  }
  *err = Err::of("open " + path + ": " + std::strerror(e));
  if (e == EACCES || e == EPERM || e == EROFS) return LockOpen::NoPermission;
  if (e == ENOENT || e == ENOTDIR) return LockOpen::NoDirectory;
  return LockOpen::Failed;
}

bool tryLockFile(int handle, const std::string& path, Err* err) {
  for (;;) {
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) return true;
    // A signal during the call retries it; EWOULDBLOCK alone means another holder and leaves *err
    // untouched.
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    *err = Err::of("lock " + path + ": " + std::strerror(errno));
    return false;
  }
}

void sleepMs(int ms) {
  // 1500 ms becomes {1 s, 500000000 ns}.
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the unslept time back into ts, so an interrupted sleep resumes with only the
  // rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

WallTime fileClockNow() {
  struct timespec ts;
#ifdef CLOCK_REALTIME_COARSE
  // File times come from the kernel's coarse clock, which may lag the fine
  // one by a tick; reading the coarse one keeps "modified after" exact.
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
#else
  ::clock_gettime(CLOCK_REALTIME, &ts);
#endif
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}
