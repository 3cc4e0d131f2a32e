#include "status/status_json.h"

#include "json/json_writer.h"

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
    };
    doc.items.push_back(std::move(o));
  }
  return jsonWrite(doc, 2) + "\n";
}
