// What status finds for one entry, judged from its own files alone.
#pragma once

#include "base/timestamp.h"
#include "models.h"

#include <cstdint>
#include <string>

enum class EntryState { Ok, Due, Expired, Missing, Mismatch, NotYetValid, Unreadable };

// "ok", "due", "expired", "missing", "mismatch", "not-yet-valid",
// "unreadable".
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

// The status of one entry at `now` with renewal window `window` (seconds).
// The expiry comes from the leaf of the chain file, from the details file
// only when the chain cannot be read. The state is the first that applies:
// missing (a file absent), unreadable (chain, key or details file cannot be
// read or decoded), mismatch (the key is not the leaf's), not-yet-valid
// (the leaf's validity begins after `now`: clients refuse it), expired, due
// (inside the window), ok.
EntryStatus entryStatus(const Domain& domain, Instant now, int64_t window);
