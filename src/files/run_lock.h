// One writer at a time. Every run that may write (the first-run saves,
// add, del, edit and the get family) holds an exclusive lock on the file
// named like the configuration file plus ".lock", beside it, until it
// ends; runs that only read take none. Where the lock must be taken is the
// callers' business (holdConfigLock() in config.h): main() takes it before
// reading the configuration for a command that writes, InitConfig() before
// creating the file, lockBeforeFirstSave() before the first-run questions.
// The lock file is never removed: a run waiting on it would lock a file
// nobody else sees.
#pragma once

#include "base/error.h"
#include "platform/platform.h"

#include <string>

// The run's hold on the lock. The lock stays held until the process ends.
struct RunLock {
  bool tried = false;  // holdRunLock() has run, whatever its outcome
  WallTime cutoff;     // see leftoverCutoff(), once tried
};

// Takes the lock unless `lock` was tried already. Waits for another run
// that holds it up to 60 s (a test may shorten that with
// TALVEN_TEST_LOCK_WAIT_SECONDS, whole seconds), with a log line when it
// has to wait, then returns an error naming the lock file, on which the
// caller must stop. Where the lock file cannot be created or locked for
// lack of permission (or locks are not supported there), the run goes on
// without it, and a log line says so; a missing directory is left for the
// configuration's own error. Any other failure to open the lock file is
// returned.
Err holdRunLock(RunLock* lock, const std::string& path);

// A file that talven staged before this instant, on the file system's
// clock, belongs to a run that has ended: the moment the lock was taken.
// Without the lock another run may be writing right now, so the instant is
// ten minutes before the run tried to take it; a staged file is renamed
// within moments of its last write.
WallTime leftoverCutoff(const RunLock& lock);
