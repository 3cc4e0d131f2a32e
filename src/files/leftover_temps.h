// Removing the temporary files that killed runs left beside a target. A run
// killed while staging leaves its temporary file behind, and that may hold
// a private key; nothing else would ever remove it.
#pragma once

#include "platform/file_replace.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What one run knows of the directories it stages in.
struct LeftoverTemps {
  // Files staged before this instant belong to runs that have ended: the
  // owner sets it from the run lock (leftoverCutoff() in run_lock.h).
  WallTime cutoff;
  // Per directory (device and inode), the temporary-looking names listed
  // once in this run and not removed since. Under the lock no run but this
  // one adds any.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<std::string>> listed;
};

// Removes the leftover temporary files of the target that `staged` is about
// to replace: in the target's directory, named with that target's
// temporary-name prefix (see tempNamePrefix()), regular files owned by the
// running user and last modified before `temps->cutoff`. Such a file can only come from a run that has ended:
// every writer holds the lock while it stages. The staged file itself, a
// concurrent writer's newer file and other users' files are left alone.
// Each removal gets a log line. A directory is listed once per run.
void removeLeftoverTemps(LeftoverTemps* temps, const StagedFile& staged);

// removeLeftoverTemps() for each target in `paths` whether or not this run
// writes it: a run killed while staging a key leaves the key in a
// temporary file, and the entry may not be written again for months. A
// target is found as stageFile() would find it (links followed); one it
// would refuse, or whose directory is missing, is skipped.
void removeLeftoversOf(LeftoverTemps* temps, const std::vector<std::string>& paths);

// Replaces the file at `path` whole with `data` (see stageFile() for
// `newMode`), first removing the leftovers of earlier replacements of it
// that were killed. `durable` also flushes the rename; the content is
// flushed in either case. `attrs` as for stageFileWith().
Err replaceClearingLeftovers(LeftoverTemps* temps, const std::string& path, std::string_view data,
                             unsigned newMode, bool durable = true, const FileAttrs& attrs = FileAttrs{});
