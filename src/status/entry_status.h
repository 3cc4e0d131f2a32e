// The status report: what status finds per entry, and its three forms.
#pragma once

#include "base/timestamp.h"

#include <cstdint>
#include <string>
#include <vector>

enum class EntryState { Ok, Due, Expired, Missing, Mismatch, Unreadable };

// "ok", "due", "expired", "missing", "mismatch", "unreadable".
const char* stateName(EntryState s);

enum class KeyMatch { Yes, No, Unknown };

struct EntryStatus {
  std::string name;
  EntryState state = EntryState::Ok;
  bool hasExpiry = false;  // false when neither chain nor details tell it
  Instant notAfter;
  int64_t daysLeft = 0;    // whole days, rounded down
  KeyMatch keyMatches = KeyMatch::Unknown;
  std::string detail;      // what is wrong; empty when ok
};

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
