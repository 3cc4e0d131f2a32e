// The run record: what the get runs of one configuration did, kept in a
// small JSON file beside it named like the configuration file plus
// ".state". Per entry the times of its last attempt, success and failure,
// the failures in a row, and the reload it still owes; per file the start,
// end and result of the last get run. The reload debts are what must
// survive a crash: an entry whose files changed owes its reload command
// from before the first rename until the command exits 0 (see
// get/get_command.cpp), so a kill, a fatal stop or a failing command
// leaves the debt for the next run to pay.
//
// Entries are matched by name and all three paths, so an entry edited or
// deleted and added again starts with no history.
#pragma once

#include "base/error.h"
#include "files/leftover_temps.h"
#include "models.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Times are whole seconds since the epoch; 0 means never.
struct EntryRecord {
  std::string name, certFile, keyFile, infoFile;
  int64_t lastAttempt = 0;
  int64_t lastSuccess = 0;
  int64_t lastFailure = 0;
  std::string failureReason;  // escaped for a terminal, as server text is
  int64_t consecutiveFailures = 0;
  int64_t failingSince = 0;  // the first failure of the current run of failures
  std::string debtCommand;  // empty: nothing owed
  int64_t debtSince = 0;
  // SHA-256 (hex) of the chain and key files as this tool last installed
  // them, after they passed the payload check; empty: not known. Files
  // that still hash to these need no second check, and only they may be
  // the source of outputs built without a fetch.
  std::string chainSha256, keySha256;
  bool carried = false;     // the debt was read from disk, not made this run
};

struct RunRecord {
  int64_t runStart = 0, runEnd = 0;
  std::string runResult;  // "ok", "failed", "stopped"; empty: no run yet
  // Why the file at the record's path cannot serve as the record (read or
  // written); empty when it can, or when there is none yet.
  std::string unusable;
  std::vector<EntryRecord> entries;
  // The look-up's index: a hash of each entry's name and paths to its
  // position, covering entries[0, indexed). Entries added at the end are
  // indexed at the next look-up; whoever removes entries calls
  // forgetEntryIndex().
  mutable std::unordered_multimap<uint64_t, size_t> index;
  mutable size_t indexed = 0;
};

// After entries were removed or reordered: the next look-up indexes anew.
void forgetEntryIndex(RunRecord* rec);

// The file's limit: a record larger than this is damaged.
constexpr uint64_t kRunRecordMaxBytes = 1u << 20;

// A stored failure reason's limit: a server's refusal may be megabytes.
constexpr size_t kFailureReasonMaxBytes = 400;

// `text` as the record stores it as a failure reason: escaped for a
// terminal on one line (escapeControlBytes()), then cut to at most
// kFailureReasonMaxBytes on a character boundary, a cut one ending in
// "...". Applying it twice changes nothing.
std::string storedFailureReason(std::string_view text);

// The record as a JSON document with a final line feed. Past `limit`
// bytes it stops early and returns a text longer than `limit` that is
// not a whole document: the caller only needs to know it is too large.
std::string encodeRunRecord(const RunRecord& rec, size_t limit = SIZE_MAX);
// Decodes a document encodeRunRecord() wrote. A text that is not one JSON
// object, or whose members have the wrong kinds, fails; *out is then left
// empty.
Err decodeRunRecord(std::string_view text, RunRecord* out);

// True when `e` is the record of `d`: the same name and the same three paths.
bool entryMatches(const EntryRecord& e, const Domain& d);

// The entry's record: matched by name and paths; null when there is none.
// Constant time on average, so a run over thousands of entries, none of
// them recorded yet, stays linear.
EntryRecord* findEntryRecord(RunRecord* rec, const Domain& d);
const EntryRecord* findEntryRecord(const RunRecord& rec, const Domain& d);
// The entry's record, added empty when there is none.
EntryRecord* entryRecord(RunRecord* rec, const Domain& d);

// Reads the record at `path`. A missing file gives an empty record
// quietly (a first run, or a host set up before records were kept). Any
// other name that is not a regular file with one link, owned by root or
// the running user and not writable by group or others, or that is larger
// than the limit or does not decode, gives an empty record with
// `unusable` saying why, and *note the log line that says so (else *note
// is empty). A link is never followed, whoever made it: the record is read
// and written by the same rule. Every debt read is marked carried; stored
// reasons are capped as storedFailureReason() caps them.
RunRecord loadRunRecord(const std::string& path, std::string* note);

// Replaces the record at `path` (mode 0600) through the safe replacement
// path of every file, removing what killed saves left (see
// replaceClearingLeftovers()). A link, a directory or anything else but a
// regular file at `path` is refused with an error that says how to fix it.
// A record over the limit keeps every entry that owes a reload, with its
// history dropped, and drops the other entries; a debt is never dropped:
// when the debts alone are too large, nothing is written and the error
// says so. `durable` asks for the rename itself to be flushed; the content
// is flushed in either case.
Err saveRunRecord(const std::string& path, const RunRecord& rec, bool durable,
                  LeftoverTemps* temps);
