// The run's exclusive lock beside the configuration file.
#include "files/run_lock.h"

#include "base/text.h"
#include "console/console.h"
#include "platform/file_lock.h"

#include <algorithm>

namespace {

constexpr int64_t kWaitSeconds = 60;
constexpr int64_t kBlindMarginSeconds = 600;

bool tried = false;
WallTime cutoff;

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

void goOnWithoutLock(const Err& e) {
  logText(e.text + "; running without the lock");
  cutoff = blindCutoff();
}

// Tries until the lock is taken (true), locking fails (false, and the run
// goes on without it) or the wait is over (a fatal stop).
bool waitForLock(int handle, const std::string& path) {
  int64_t wait = waitSeconds();
  int64_t deadline = monotonicMs() + wait * 1000;
  int pause = 5;
  bool announced = false;
  for (;;) {
    Err e;
    if (tryLockFile(handle, path, &e)) return true;
    if (e) {
      goOnWithoutLock(e);
      return false;
    }
    if (!announced) {
      logText("another run holds the lock " + path + "; waiting up to " + std::to_string(wait) + " s");
      announced = true;
    }
    int64_t left = deadline - monotonicMs();
    if (left <= 0) {
      fatal("another run still holds the lock " + path + "; gave up after " + std::to_string(wait) + " s");
    }
    sleepMs(static_cast<int>(std::min<int64_t>(pause, left)));
    pause = std::min(pause * 2, 100);
  }
}

}  // namespace

void holdRunLock(const std::string& path) {
  if (tried) return;
  tried = true;
  int handle = -1;
  Err e;
  switch (openLockFile(path, &handle, &e)) {
    case LockOpen::Opened:
      break;
    case LockOpen::NoPermission:
      return goOnWithoutLock(e);
    case LockOpen::NoDirectory:
      // The configuration's own creation or read fails next, with its text.
      cutoff = blindCutoff();
      return;
    case LockOpen::Failed:
      fatal(e.text);
  }
  if (waitForLock(handle, path)) cutoff = fileClockNow();
}

bool runLockTried() { return tried; }

WallTime leftoverCutoff() { return tried ? cutoff : blindCutoff(); }
