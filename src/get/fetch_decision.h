// Whether an entry of the get family must be fetched: the one place that
// decides it.
#pragma once

#include "base/timestamp.h"
#include "files/commit_record.h"
#include "files/run_record.h"
#include "models.h"

#include <cstdint>
#include <string>

enum class FetchDecision {
  UpToDate,     // the files are whole and outside the renewal window
  Outputs,      // up to date, but an output is missing or stale: built from the chain and key on disk
  Forced,       // `get -f`, `get all -f`: fetched whatever the files say
  Due,          // a file missing, the details unreadable, or the window reached
  Interrupted,  // up to date, but an earlier run left the set half replaced
  Repair,       // up to date by time, but the installed set is broken (see needsFetch)
};

// The chain and key an up-to-date entry has on disk, as the decision read
// them, and for Repair the reason, for the log.
struct DiskPayload {
  std::string chain;
  std::string key;
  std::string why;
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
// read the first time it is asked: Interrupted.
//
// A set still up to date is then checked against `installed`, the entry's
// run record (null: none). Its chain and key are trusted when they hash to
// the digests kept there when this tool installed them; otherwise, when the
// leaf reads or outputs are configured, they must be one pair: an RSA pair
// matched at a glance (cert_check.h rsaPairAtAGlance), or one that passes
// the payload check at `now` (checkCertPayload). If not, the set is
// Repair: a key that is not the leaf's, say. An output missing or stale (output_plan.h anyOutputDiffers)
// gives Outputs when the pair is trusted, and Repair when it is not: the
// files on disk may be another entry's, renamed there by someone who may
// write the directory, and only what this tool installed is built into an
// output. `disk`, when given, gets the chain and key read and the reason.
// `record` is the run's commit record.
FetchDecision needsFetch(const Domain& domain, bool forced, Instant now, int64_t window,
                         CommitRecord* record, const EntryRecord* installed = nullptr,
                         DiskPayload* disk = nullptr);

// True when the entry is to be fetched: neither UpToDate nor Outputs.
inline bool mustFetch(FetchDecision d) { return d != FetchDecision::UpToDate && d != FetchDecision::Outputs; }
