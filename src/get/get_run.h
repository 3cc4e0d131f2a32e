// One get run: its results, gathered as it goes and handed back to the
// command layer, which turns them into the exit status, and what the run
// holds while it goes (the commit record, the directories it listed, the
// server address checked).
#pragma once

#include "files/commit_record.h"
#include "files/leftover_temps.h"
#include "files/run_record.h"
#include "models.h"
#include "net/http_url.h"

#include <cstdint>
#include <string>
#include <vector>

struct GetRun {
  // The entries whose chain or key this run replaced with other bytes, in
  // the order they were replaced.
  std::vector<Domain> renewed;
  bool fetchFailed = false;   // a fetch failed; the run went on
  bool reloadFailed = false;  // a reload command failed
  // The word after "get" named no form: nothing was fetched as asked, and
  // a cron line with a typo must not pass for a success.
  bool wordRefused = false;
  // A reload owed could not be made durable in the run record: a crash, or
  // the next run, would not know of it.
  bool debtNotKept = false;
  bool metricsFailed = false;  // the `prometheus` file could not be written
  bool outOfTime = false;      // the run's time bound passed; entries left unfetched

  CommitRecord record;         // path set when the run starts
  LeftoverTemps temps;         // cutoff set when the run starts
  CheckedBase checkedAddress;  // the server's address, checked once
  RunRecord state;             // the run record as loaded, updated as the run goes
  std::string statePath;       // set when the run starts
  bool debtsChanged = false;   // a debt was paid or dropped: the final write is flushed
  int64_t deadlineMs = 0;      // monotonicMs() when the run's time bound passes
  std::string deadlineCause;   // what an entry failed by the bound is told

  // The run's exit status: 1 after a failed fetch or reload, a word after
  // "get" it does not know, a debt the record could not keep, a metrics
  // file not written or the run's time bound passed; else 0.
  int exitStatus() const {
    return fetchFailed || reloadFailed || wordRefused || debtNotKept || metricsFailed || outOfTime ? 1 : 0;
  }
};
