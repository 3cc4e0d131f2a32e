// Reload commands: after a get command, each distinct command of the
// entries whose material changed runs once, so a service picks up its new
// certificate without being reloaded on days when nothing changed.
#pragma once

#include "models.h"

#include <cstdint>
#include <string>
#include <vector>

// True when `data`'s chain or key differs, byte for byte, from what the
// entry's files hold now. A file that is missing or cannot be read counts
// as different. Called before the new files are staged.
bool materialChanged(const Domain& domain, const DomainData& data);

// One command to run and the entries that chose it.
struct ReloadJob {
  std::string command;
  std::vector<std::string> names;  // in list order
};

// The jobs for the changed entries, `changed` in list order: an entry's own
// `reload` or else `defaultCommand`; entries with neither are left out. One
// job per distinct command text, in order of first appearance.
std::vector<ReloadJob> planReloads(const std::vector<Domain>& changed,
                                   const std::string& defaultCommand);

// TALVEN_RENEWED for a job: each name followed by a line feed.
std::string renewedNames(const ReloadJob& job);

// TALVEN_RELOAD_TIMEOUT in seconds, read afresh: a whole number from 1 up;
// unset or empty gives 600; another value gives 600 after a log line.
int64_t reloadTimeoutSeconds();

// Runs one job after a log line naming its command; a failure (non-zero
// status, killed, timed out, not started) gets a log line with how it
// ended. True when the command exited 0.
bool runReload(const ReloadJob& job, int64_t timeout);

