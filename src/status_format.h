// The three forms of the status report.
#pragma once

#include "status.h"

#include <string>
#include <vector>

// One aligned line per entry ("name  state  expiry  days  key"), each ending
// in a line feed; none for no entries. Columns are padded to their widest
// cell (East Asian wide characters count two), days right-aligned; control
// characters in a name are shown escaped so each entry stays one line.
std::vector<std::string> statusLines(const std::vector<EntryStatus>& all);

// One JSON array of objects with the members "name", "state", "not_after"
// (RFC 3339 UTC or null), "days_left" (integer or null), "key_matches"
// (true, false or null) and "detail" (text, empty when ok), then a line feed.
std::string statusJson(const std::vector<EntryStatus>& all);

// The Prometheus text exposition format: per entry name the expiry in
// seconds since the epoch, the whole days left and a 0/1 ok gauge. Label
// values are escaped (backslash, double quote, line feed) and made valid
// UTF-8. Entries sharing a name give one series, with the earliest expiry,
// the fewest days and ok only when every one of them is ok.
std::string statusPrometheus(const std::vector<EntryStatus>& all);
