// The results of one get run, gathered as it goes and handed back to the
// command layer, which turns them into the exit status.
#pragma once

#include "models.h"

#include <vector>

struct GetRun {
  // The entries whose chain or key this run replaced with other bytes, in
  // the order they were replaced.
  std::vector<Domain> renewed;
  bool fetchFailed = false;   // a fetch failed; the run went on
  bool reloadFailed = false;  // a reload command failed

  // The run's exit status: 1 after a failed fetch or reload, else 0.
  int exitStatus() const { return fetchFailed || reloadFailed ? 1 : 0; }
};
