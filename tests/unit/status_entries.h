// Entries for the tests of the status forms.
#pragma once

#include "status/entry_status.h"

#include <cstdint>
#include <string>
#include <utility>

// An entry whose key matches; notAfter 0 means no expiry known.
inline EntryStatus st(std::string name, EntryState state, int64_t notAfter, int64_t days) {
  EntryStatus s;
  s.name = std::move(name);
  s.state = state;
  s.hasExpiry = notAfter != 0;
  s.notAfter = {notAfter, 0};
  s.daysLeft = days;
  s.keyMatches = KeyMatch::Yes;
  return s;
}
