// The status command: each entry's state from its own files, without a
// word to the server, for operators, scripts and monitoring.
#pragma once

#include "base/timestamp.h"
#include "models.h"
#include "status/status_report.h"

#include <cstdint>
#include <string>

// The status of one entry at `now` with renewal window `window` (seconds).
// The expiry comes from the leaf of the chain file, from the details file
// only when the chain cannot be read. The state is the first that applies:
// missing (a file absent), unreadable (chain, key or details file cannot be
// read or decoded), mismatch (the key is not the leaf's), expired, due
// (inside the window), ok.
EntryStatus entryStatus(const Domain& domain, Instant now, int64_t window);

// `status`, `status --json`, `status --prometheus[=PATH]`. Writes nothing
// but its own output. True when every entry is ok (the run's exit status
// is 1 otherwise).
bool onStatus();
