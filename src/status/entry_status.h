// What status finds for one entry, judged from its own files alone.
#pragma once

#include "base/timestamp.h"
#include "files/run_record.h"
#include "models.h"

#include <cstdint>
#include <string>

enum class EntryState { Ok, Due, Expired, Missing, Mismatch, NotYetValid, Unreadable, ReloadOwed, Stale, RecordUnusable };

// "ok", "due", "expired", "missing", "mismatch", "not-yet-valid",
// "unreadable", "reload-owed", "stale", "record-unusable".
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
  // What makes the key weak (cert_check.h keyWeakness); empty when the key
  // is strong enough or cannot be read. A note: the state does not change.
  std::string weakKey;
  // From the run record; times in seconds since the epoch, 0 for never.
  int64_t lastSuccess = 0, lastAttempt = 0, lastFailure = 0;
  std::string failureReason;
  int64_t consecutiveFailures = 0;
  int64_t failingSince = 0;     // set while the last attempt failed
  int64_t reloadOwedSince = 0;  // 0: no reload owed
  bool recordUnusable = false;  // the run record could not be read: a reload may be owed
};

// The status of one entry at `now` with renewal window `window` (seconds).
// The expiry comes from the leaf of the chain file, from the details file
// only when the chain cannot be read. The state is the first that applies:
// missing (a file absent), unreadable (chain, key or details file cannot be
// read or decoded), mismatch (the key is not the leaf's), not-yet-valid
// (the leaf's validity begins after `now`: clients refuse it), expired, due
// (inside the window), ok.
EntryStatus entryStatus(const Domain& domain, Instant now, int64_t window);

// Adds what the run record `rec` (null: the record does not know the
// entry) says of it, and the two states the files alone cannot tell:
// reload-owed replaces expired, due and ok; stale replaces ok when the
// record holds an attempt and no success for more than `staleAfter`
// seconds (0: never stale).
void applyRunRecord(EntryStatus* st, const EntryRecord* rec, Instant now, int64_t staleAfter);

// The run record could not be read (`why`): whether a reload is owed is
// unknown, so record-unusable replaces ok, and the detail says why.
void applyUnusableRecord(EntryStatus* st, const std::string& why);
