// An exclusive advisory lock on a file, and the clocks waiting for it needs.
#pragma once

#include "base/error.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>

// How opening a lock file went.
enum class LockOpen {
  Opened,
  NoPermission,  // denied, or a read-only file system: nobody can lock here
  NoDirectory,   // its directory does not exist (or a part of the path is a file)
  Untrusted,     // something but a trusted lock file is there (sideFileTrusted())
  Failed,        // any other error; the text is in the Err
};

// Opens (creating when missing, mode 0600 less the umask) the lock file at
// `path`. A symbolic link is never followed and a FIFO never waited for:
// anything there that sideFileTrusted() (platform.h) does not take is
// Untrusted, the reason in the Err. The handle is never handed to a child
// process and stays open, holding any lock taken on it, until the process
// ends.
LockOpen openLockFile(const std::string& path, int* handle, Err* err);

// One attempt to take the exclusive lock: true when taken, false when
// another process holds it. Any other failure (a file system without locks)
// is in *err.
bool tryLockFile(int handle, const std::string& path, Err* err);

void sleepMs(int ms);

// The wall-clock time as the file system stamps files now: a file modified
// after this call never gets an earlier modification time.
WallTime fileClockNow();
