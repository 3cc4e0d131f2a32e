#include "status/status_prometheus.h"

#include "base/encoding.h"

#include <map>

namespace {

std::string labelValue(std::string_view s) {
  std::string out;
  for (char c : replaceInvalidUtf8(s)) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

std::string statusPrometheus(const std::vector<EntryStatus>& all) {
  struct Series {
    bool hasExpiry = false;
    int64_t expiry = 0;
    int64_t days = 0;
    bool ok = true;
  };
  std::vector<std::string> order;  // names in list order, each once
  std::map<std::string, Series> byName;
  for (const EntryStatus& st : all) {
    std::string label = labelValue(st.name);
    auto [it, fresh] = byName.try_emplace(label);
    if (fresh) order.push_back(label);
    Series& s = it->second;
    if (st.hasExpiry && (!s.hasExpiry || st.notAfter.sec < s.expiry)) {
      s.expiry = st.notAfter.sec;
      s.days = st.daysLeft;
    }
    s.hasExpiry = s.hasExpiry || st.hasExpiry;
    s.ok = s.ok && st.state == EntryState::Ok;
  }
  struct Metric {
    const char* name;
    const char* help;
  };
  const Metric metrics[] = {
      {"talven_certificate_expiry_timestamp_seconds",
       "When the entry's certificate expires, in seconds since the epoch."},
      {"talven_certificate_days_left", "Whole days until the entry's certificate expires, negative once expired."},
      {"talven_certificate_ok",
       "1 when the entry's files are present, readable and matching, and outside the renewal window."},
  };
  std::string out;
  for (int m = 0; m < 3; ++m) {
    out += std::string("# HELP ") + metrics[m].name + " " + metrics[m].help + "\n";
    out += std::string("# TYPE ") + metrics[m].name + " gauge\n";
    for (const std::string& label : order) {
      const Series& s = byName[label];
      if (m < 2 && !s.hasExpiry) continue;
      int64_t value = m == 0 ? s.expiry : m == 1 ? s.days : (s.ok ? 1 : 0);
      out += std::string(metrics[m].name) + "{name=\"" + label + "\"} " + std::to_string(value) + "\n";
    }
  }
  return out;
}
