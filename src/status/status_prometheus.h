// `status --prometheus[=PATH]`: the entries for a metrics collector.
#pragma once

#include "status/entry_status.h"

#include <string>
#include <vector>

// The Prometheus text exposition format: per entry name the expiry in
// seconds since the epoch, the whole days left and a 0/1 ok gauge. Label
// values are escaped (backslash, double quote, line feed) and made valid
// UTF-8. Entries sharing a name give one series, with the earliest expiry,
// the fewest days and ok only when every one of them is ok.
// From the run record: per name the last success (0: never), the failures
// in a row and whether a reload is owed (the latest success, the most
// failures, owed when any is); and the end and outcome of the last get
// run, when the record holds one.
// A record that cannot be read (`recordUsable` false) adds
// talven_run_record_usable 0, and the last run shows as not ok.
struct LastRun {
  bool known = false;
  int64_t end = 0;
  bool ok = false;
  bool recordUsable = true;
};
std::string statusPrometheus(const std::vector<EntryStatus>& all, const LastRun& last = LastRun{});
