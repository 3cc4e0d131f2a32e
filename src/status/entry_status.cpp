/*
 * Judges one configured entry from its chain, key and info files, then lets the run record adjust
 * that judgment. entryStatus ranks problems in a fixed order: a missing file, then an unreadable
 * one, a key mismatch, a certificate not yet valid, expiry and the renewal window. judgeOutputs
 * then checks the outputs, but only from ok, due or expired. applyRunRecord and
 * applyUnusableRecord work on an already judged status, turning some states into reload-owed,
 * stale or record-unusable and appending to its detail through note.
 */
#include "status/entry_status.h"

#include "base/renewal.h"
#include "commands/output_plan.h"
#include "crypto/cert_check.h"
#include "files/details_file.h"
#include "platform/platform.h"

#include <utility>

namespace {

// A chain or key file is read up to the largest reply talven accepts.
constexpr uint64_t kPemLimit = 16u << 20;

Err readChainFile(const std::string& file, LeafCert* leaf) {
  std::string pem;
  if (Err e = readWholeFile(file, &pem, kPemLimit)) return e;
  return readCertChain(pem, leaf);
}

Err readKeyFile(const std::string& file, PrivateKey* key) {
  std::string pem;
  if (Err e = readWholeFile(file, &pem, kPemLimit)) return e;
  return readPrivateKey(pem, key);
}

// Appends `more` to a "; "-separated list of problems.
void note(std::string* detail, const std::string& more) {
  // The separator goes in only between items, so a single problem gets no leading "; ".
  if (!detail->empty()) *detail += "; ";
  *detail += more;
}

// When the entry's chain and key read and match (state ok, due or
// expired), checks each output against them: a missing output makes the
// state missing, one that cannot be read unreadable, one that holds other
// material mismatch; the detail names each output concerned.
void judgeOutputs(const Domain& d, EntryStatus* st) {
  if (d.Outputs.empty()) return;
  if (st->state != EntryState::Ok && st->state != EntryState::Due &&
      st->state != EntryState::Expired)
    return;
  std::string chain, key;
  // checkOutputFile takes the chain and key as text, not in their parsed forms, so both files are
  // read again here.
  if (readWholeFile(d.CertFile, &chain, kPemLimit) || readWholeFile(d.KeyFile, &key, kPemLimit))
    return;  // read a moment ago; changed since, judged on the next run
  std::string missing, unreadable, differs;
  for (const OutputItem& item : d.Outputs) {
    OutputState state = OutputState::Same;
    if (Err e = checkOutputFile(d, item, chain, key, &state)) note(&unreadable, e.text);
    else if (state == OutputState::Missing) note(&missing, "no output " + item.Path);
    else if (state == OutputState::Differs)
      note(&differs, "output " + item.Path + " (" + item.Format +
                         ") does not hold the certificate and key");
  }
  // A missing output outranks an unreadable one, which outranks one holding other material; the
  // detail lists only the outputs of the winning kind.
  if (!missing.empty()) {
    st->state = EntryState::Missing;
    st->detail = missing;
  } else if (!unreadable.empty()) {
    st->state = EntryState::Unreadable;
    st->detail = unreadable;
  } else if (!differs.empty()) {
    st->state = EntryState::Mismatch;
    st->detail = differs;
  }
}

}  // namespace

EntryStatus entryStatus(const Domain& d, Instant now, int64_t window) {
  EntryStatus st;
  st.name = d.Name;
  std::string missing, unreadable;
  const std::pair<const char*, const std::string*> files[] = {
      {"certfile", &d.CertFile}, {"keyfile", &d.KeyFile}, {"infofile", &d.InfoFile}};
  for (const auto& [key, path] : files) {
    // Only a name that is certainly absent counts here; any other stat failure is left for the
    // reads below to report.
    if (pathState(*path) == PathState::Missing) note(&missing, std::string("no ") + key + " " + *path);
  }

  LeafCert leaf;
  Err chainErr = readChainFile(d.CertFile, &leaf);
  PrivateKey key;
  Err keyErr = readKeyFile(d.KeyFile, &key);
  if (!keyErr) st.weakKey = keyWeakness(key);
  DetailsFile details = readDetailsFile(d.InfoFile);
  const std::string& detailsProblem = details.problem;
  bool detailsOk = details.present && details.hasExpiry;
  // The certificate's own expiry wins; the info file's expiry is used only when the chain cannot
  // be read, so the days left can still be shown.
  if (!chainErr) {
    st.hasExpiry = true;
    st.notAfter = leaf.notAfter;
  } else if (detailsOk) {
    st.hasExpiry = true;
    st.notAfter = details.notAfter;
  }
  if (st.hasExpiry) st.daysLeft = daysLeft(st.notAfter, now);
  if (!chainErr && !keyErr) {
    bool matches = false;
    Err e = keyMatchesLeaf(key, leaf, &matches);
    // A failed comparison is filed as a chain problem, so it shows under "certfile:" and makes the
    // entry unreadable.
    if (e) chainErr = e;
    else st.keyMatches = matches ? KeyMatch::Yes : KeyMatch::No;
  }

  // Missing files end the judgment at once; the read errors they cause are not added to the
  // detail.
  if (!missing.empty()) {
    st.state = EntryState::Missing;
    st.detail = missing;
    return st;
  }
  if (chainErr) note(&unreadable, "certfile: " + chainErr.text);
  if (keyErr) note(&unreadable, "keyfile: " + keyErr.text);
  if (!detailsProblem.empty()) note(&unreadable, "infofile: " + detailsProblem);
  if (!unreadable.empty()) {
    st.state = EntryState::Unreadable;
    st.detail = unreadable;
  } else if (st.keyMatches == KeyMatch::No) {
    st.state = EntryState::Mismatch;
    st.detail = "the key does not match the certificate";
  } else if (leaf.notBefore.sec > now.sec) {
    // This branch is reached only when the chain was read, so leaf holds the certificate's own
    // dates.
    st.state = EntryState::NotYetValid;
    st.detail = "not valid until " + formatRFC3339UTC(leaf.notBefore);
  } else if (st.notAfter.sec < now.sec) {
    st.state = EntryState::Expired;
    st.detail = "expired";
  } else if (renewalDue(st.notAfter, now, window)) {
    st.state = EntryState::Due;
    st.detail = "inside the renewal window";
  }
  judgeOutputs(d, &st);
  return st;
}

const char* stateName(EntryState s) {
  switch (s) {
    case EntryState::Ok: return "ok";
    case EntryState::Due: return "due";
    case EntryState::Expired: return "expired";
    case EntryState::Missing: return "missing";
    case EntryState::Mismatch: return "mismatch";
    case EntryState::NotYetValid: return "not-yet-valid";
    case EntryState::Unreadable: return "unreadable";
    case EntryState::ReloadOwed: return "reload-owed";
    case EntryState::Stale: return "stale";
    case EntryState::RecordUnusable: return "record-unusable";
  }
  // Reached only for a value outside the listed enumerators.
  return "unreadable";
}

void applyRunRecord(EntryStatus* st, const EntryRecord* rec, Instant now, int64_t staleAfter) {
  if (rec == nullptr) return;
  st->lastSuccess = rec->lastSuccess;
  st->lastAttempt = rec->lastAttempt;
  st->lastFailure = rec->lastFailure;
  st->failureReason = rec->failureReason;
  st->consecutiveFailures = rec->consecutiveFailures;
  // Zero stands for no value: failingSince is kept only while failures are running, and
  // reloadOwedSince only while a debt command is recorded.
  st->failingSince = rec->consecutiveFailures > 0 ? rec->failingSince : 0;
  st->reloadOwedSince = rec->debtCommand.empty() ? 0 : rec->debtSince;
  bool judgedByTime = st->state == EntryState::Expired || st->state == EntryState::Due || st->state == EntryState::Ok;
  // A reload debt replaces a state judged by time alone and ends the call, so staleness is not
  // checked as well.
  if (st->reloadOwedSince != 0 && judgedByTime) {
    st->state = EntryState::ReloadOwed;
    note(&st->detail, "reload owed: " + rec->debtCommand);
    return;
  }
  // Staleness is judged only from ok; a staleAfter of 0 turns it off, and a lastAttempt of 0 means
  // no run was recorded. With staleAfter 86400, lastSuccess 100000 and now 200000, the gap of
  // 100000 exceeds 86400, so the state becomes Stale.
  if (st->state != EntryState::Ok || staleAfter == 0 || rec->lastAttempt == 0) return;
  if (now.sec - rec->lastSuccess > staleAfter) {
    st->state = EntryState::Stale;
    note(&st->detail, rec->lastSuccess == 0 ? "no successful run yet" : "no successful run since " + formatRFC3339UTC(Instant{rec->lastSuccess, 0}));
  }
}

void applyUnusableRecord(EntryStatus* st, const std::string& why) {
  st->recordUnusable = true;
  // Only an ok state is replaced; any other state keeps its name and gains the note, and
  // recordUnusable is set either way.
  if (st->state == EntryState::Ok) st->state = EntryState::RecordUnusable;
  note(&st->detail, "run record unusable, a reload may be owed: " + why);
}
