// Removing the temporary files that killed runs left beside a target. A run
// killed while staging leaves its temporary file behind, and that may hold
// a private key; nothing else would ever remove it.
#pragma once

#include "platform/file_replace.h"

// Removes the leftover temporary files of the target that `staged` is about
// to replace: in the target's directory, named with that target's
// temporary-name prefix (see tempNamePrefix()), regular files owned by the
// running user and last modified before the run took its lock
// (leftoverCutoff()). Such a file can only come from a run that has ended:
// every writer holds the lock while it stages. The staged file itself, a
// concurrent writer's newer file and other users' files are left alone.
// Each removal gets a log line. A directory is listed once per run.
void removeLeftoverTemps(const StagedFile& staged);
