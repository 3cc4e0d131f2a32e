/*
 * Carries an entry's judgement past its own chain and key: each configured output is compared with
 * the chain and key as read now, and the first kind of trouble found, in the order missing,
 * unreadable, differs, becomes the state, its detail naming every output of that kind, joined by
 * "; ".
 */
#include "status/status_outputs.h"

#include "commands/output_plan.h"
#include "platform/platform.h"

#include <string>

namespace {

// 16 MiB (16 << 20 bytes), the limit passed when reading the chain and key.
constexpr uint64_t kPemLimit = 16u << 20;

void note(std::string* list, const std::string& more) {
  if (!list->empty()) *list += "; ";
  *list += more;
}

}  // namespace

void judgeOutputs(const Domain& d, EntryStatus* st) {
  if (d.Outputs.empty()) return;
  // Any other state already reports the entry's own files as wrong, so outputs are compared only
  // with a chain and key that matched.
  if (st->state != EntryState::Ok && st->state != EntryState::Due &&
      st->state != EntryState::Expired)
    return;
  std::string chain, key;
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
