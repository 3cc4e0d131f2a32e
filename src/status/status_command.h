// The status command: each entry's state from its own files, without a
// word to the server, for operators, scripts and monitoring.
// Each entry is judged by entryStatus() (status/entry_status.h) and shown
// in one of three forms: status_plain, status_json, status_prometheus.
#pragma once

#include "files/run_record.h"

#include <string>

// `status`, `status --json`, `status --prometheus[=PATH]`. Writes nothing
// but its own output. True when every entry is ok (the run's exit status
// is 1 otherwise).
bool onStatus();

// The Prometheus text of every configured entry now, with what `rec` (the
// run record) says of each: what a get run writes to the `prometheus` file.
std::string prometheusNow(const RunRecord& rec);
