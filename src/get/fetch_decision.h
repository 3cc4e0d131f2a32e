// Whether an entry of the get family must be fetched: the one place that
// decides it.
#pragma once

#include "base/timestamp.h"
#include "files/commit_record.h"
#include "models.h"

#include <cstdint>
#include <string>

enum class FetchDecision {
  UpToDate,     // the files are whole and outside the renewal window
  Forced,       // `get -f`, `get all -f`: fetched whatever the files say
  Due,          // a file missing, the details unreadable, or the window reached
  Interrupted,  // up to date, but an earlier run left the set half replaced
};

// The decision for `domain` at `now` with renewal window `window`
// (seconds). Due when a file is missing, the details file cannot be read
// as a record, or less than `window` seconds are left before its expiry (a
// record without a readable expiry counts as expired), or before the
// expiry of the installed leaf (the chain file's first certificate; a
// chain without a readable one is left to the details file). A details or
// chain file that belongs to another user in a directory others may write
// counts as unreadable: Due. Only a set that is
// otherwise up to date asks the commit record (commit_record.h), which is
// read the first time it is asked.
// `record` is the run's commit record.
FetchDecision needsFetch(const Domain& domain, bool forced, Instant now, int64_t window,
                         CommitRecord* record);

// True unless the decision is UpToDate.
inline bool mustFetch(FetchDecision d) { return d != FetchDecision::UpToDate; }

// The chain and key an up-to-date entry has on disk.
struct DiskPayload {
  std::string chain;
  std::string key;
};

// For an entry that needs no fetch: true when one of its outputs is
// missing or would get other bytes (output_plan.h anyOutputDiffers) and
// its chain and key on disk pass the payload check at `now`
// (checkCertPayload), which `disk` then holds: the outputs are built from
// them with no request. When they do not pass, a log line says the outputs
// wait for the next fetch, and false is returned.
bool outputsFromDisk(const Domain& domain, Instant now, DiskPayload* disk);
