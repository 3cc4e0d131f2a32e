// `status --json`: the entries for scripts.
#pragma once

#include "status/entry_status.h"

#include <string>
#include <vector>

// One JSON array of objects with the members "name", "state", "not_after"
// (RFC 3339 UTC or null), "days_left" (integer or null), "key_matches"
// (true, false or null) and "detail" (text, empty when ok), two spaces per
// level, then a line feed. Texts that are not valid UTF-8 are made valid
// (U+FFFD for each bad byte).
std::string statusJson(const std::vector<EntryStatus>& all);
