// The run's exclusive lock beside the configuration file.
#include "files/run_lock.h"

#include "base/text.h"
#include "console/console.h"
#include "platform/file_lock.h"

#include <algorithm>

namespace {

constexpr int64_t kWaitSeconds = 60;
constexpr int64_t kBlindMarginSeconds = 600;

// A test's shortened wait, else the normal one.
int64_t waitSeconds() {
  std::string v;
  int64_t n = kWaitSeconds;
  if (getEnv("TALVEN_TEST_LOCK_WAIT_SECONDS", &v)) parseTestSeconds(v, &n);
  return n;
}

WallTime blindCutoff() {
  WallTime t = fileClockNow();
  t.sec -= kBlindMarginSeconds;
  return t;
}

void goOnWithoutLock(RunLock* lock, const Err& e) {
  logText(e.text + "; running without the lock");
  lock->cutoff = blindCutoff();
}

// Tries until the lock is taken (its cutoff set), locking fails (the run
// goes on without it) or the wait is over (the error).
Err waitForLock(RunLock* lock, int handle, const std::string& path) {
  int64_t wait = waitSeconds();
  int64_t deadline = monotonicMs() + wait * 1000;
  int pause = 5;
  bool announced = false;
  for (;;) {
    Err e;
    if (tryLockFile(handle, path, &e)) {
      lock->cutoff = fileClockNow();
      return Err::ok();
    }
    if (e) {
      goOnWithoutLock(lock, e);
      return Err::ok();
    }
    if (!announced) {
      logText("another run holds the lock " + path + "; waiting up to " + std::to_string(wait) + " s");
      announced = true;
    }
    int64_t left = deadline - monotonicMs();
    if (left <= 0) {
      return Err::of("another run still holds the lock " + path + "; gave up after " + std::to_string(wait) +
                     " s");
    }
    sleepMs(static_cast<int>(std::min<int64_t>(pause, left)));
    pause = std::min(pause * 2, 100);
  }
}

}  // namespace

Err holdRunLock(RunLock* lock, const std::string& path) {
  if (lock->tried) return Err::ok();
  lock->tried = true;
  int handle = -1;
  Err e;
  switch (openLockFile(path, &handle, &e)) {
    case LockOpen::Opened:
      break;
    case LockOpen::NoPermission:
    case LockOpen::Untrusted:
      goOnWithoutLock(lock, e);
      return Err::ok();
    case LockOpen::NoDirectory:
      // The configuration's own creation or read fails next, with its text.
      lock->cutoff = blindCutoff();
      return Err::ok();
    case LockOpen::Failed:
      return e;
  }
  return waitForLock(lock, handle, path);
}

WallTime leftoverCutoff(const RunLock& lock) { return lock.tried ? lock.cutoff : blindCutoff(); }
