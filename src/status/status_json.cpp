/*
 * Turns each judged entry into one JSON object with a fixed member order and writes them as one
 * array indented two spaces; values not known become null rather than zero, so a script can tell
 * "never" or "unknown" from a real value.
 */
#include "status/status_json.h"

#include "json/json_writer.h"

namespace {

// Zero means never in the run record, so it becomes null rather than the epoch's own date.
JsonValue timeOrNull(int64_t sec) { return sec != 0 ? jsonString(formatRFC3339UTC(Instant{sec, 0})) : jsonNull(); }

JsonValue failure(const EntryStatus& st) {
  // With no failure recorded the member is null; otherwise an object pairs the failure time with
  // its reason.
  if (st.lastFailure == 0) return jsonNull();
  JsonValue o = jsonObject();
  o.members = {{"time", timeOrNull(st.lastFailure)}, {"reason", jsonString(st.failureReason)}};
  return o;
}

}  // namespace

std::string statusJson(const std::vector<EntryStatus>& all) {
  JsonValue doc = jsonArray();
  for (const EntryStatus& st : all) {
    JsonValue o = jsonObject();
    o.members = {
        {"name", jsonString(st.name)},
        {"state", jsonString(stateName(st.state))},
        {"not_after", st.hasExpiry ? jsonString(formatRFC3339UTC(st.notAfter)) : jsonNull()},
        {"days_left", st.hasExpiry ? jsonInt(st.daysLeft) : jsonNull()},
        {"key_matches",
         st.keyMatches == KeyMatch::Unknown ? jsonNull() : jsonBool(st.keyMatches == KeyMatch::Yes)},
        {"detail", jsonString(st.detail)},
        {"last_success", timeOrNull(st.lastSuccess)},
        {"last_attempt", timeOrNull(st.lastAttempt)},
        {"last_failure", failure(st)},
        {"consecutive_failures", jsonInt(st.consecutiveFailures)},
        {"reload_owed_since", timeOrNull(st.reloadOwedSince)},
        {"weak_key", st.weakKey.empty() ? jsonNull() : jsonString(st.weakKey)},
    };
    doc.items.push_back(std::move(o));
  }
  return jsonWrite(doc, 2) + "\n";
}
