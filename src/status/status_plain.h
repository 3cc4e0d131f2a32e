// `status` without an option: one aligned line per entry for a person.
#pragma once

#include "status/entry_status.h"

#include <string>
#include <vector>

// One aligned line per entry ("name  state  expiry  days  key  last-success
// trouble"), each ending in a line feed; none for no entries. Columns are
// padded to their widest cell (East Asian wide characters count two), days
// right-aligned. A name is shown through the one escaper of untrusted text
// on its one-line form (escapeControlBytes, LineBreaks::Escape), so each
// entry stays one line and no control byte of a name reaches the terminal.
// The trouble of a missing or mismatch entry starts with its detail, which
// names the files concerned, escaped the same way.
std::vector<std::string> statusLines(const std::vector<EntryStatus>& all);
