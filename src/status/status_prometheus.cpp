/*
 * Folds the judged entries into one series per escaped name, then writes each metric as a HELP and
 * TYPE header followed by one gauge sample per name in first-seen order, and ends with the
 * run-wide metrics taken from the last run.
 */
#include "status/status_prometheus.h"

#include "base/encoding.h"

#include <algorithm>
#include <map>

namespace {

std::string labelValue(std::string_view s) {
  std::string out;
  // Bad UTF-8 is replaced before escaping, so two names that differ only in invalid bytes become
  // one label and so one series.
  for (char c : replaceInvalidUtf8(s)) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

std::string statusPrometheus(const std::vector<EntryStatus>& all, const LastRun& last) {
  struct Series {
    bool hasExpiry = false;
    int64_t expiry = 0;
    int64_t days = 0;
    bool ok = true;
    int64_t lastSuccess = 0;
    int64_t failures = 0;
    bool owed = false;
  };
  std::vector<std::string> order;  // names in list order, each once
  std::map<std::string, Series> byName;
  for (const EntryStatus& st : all) {
    std::string label = labelValue(st.name);
    // The map merges entries sharing a name, while the order vector keeps the output in list order
    // rather than the map's sorted order.
    auto [it, fresh] = byName.try_emplace(label);
    if (fresh) order.push_back(label);
    Series& s = it->second;
    // The earliest expiry wins and brings its own day count: entries expiring at 200 and at 100
    // give expiry 100 with the days of that second entry.
    if (st.hasExpiry && (!s.hasExpiry || st.notAfter.sec < s.expiry)) {
      s.expiry = st.notAfter.sec;
      s.days = st.daysLeft;
    }
    s.hasExpiry = s.hasExpiry || st.hasExpiry;
    s.ok = s.ok && st.state == EntryState::Ok;
    s.lastSuccess = std::max(s.lastSuccess, st.lastSuccess);
    s.failures = std::max(s.failures, st.consecutiveFailures);
    s.owed = s.owed || st.reloadOwedSince != 0;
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
      {"talven_last_success_timestamp_seconds",
       "When a get run last fetched and installed the entry or found it up to date, in seconds since the epoch; 0 for never."},
      {"talven_consecutive_failures", "Failed attempts at the entry in a row, 0 after a success."},
      {"talven_reload_owed", "1 while a reload command owed for the entry's changed files has not succeeded."},
  };
  std::string out;
  for (int m = 0; m < 6; ++m) {
    out += std::string("# HELP ") + metrics[m].name + " " + metrics[m].help + "\n";
    out += std::string("# TYPE ") + metrics[m].name + " gauge\n";
    for (const std::string& label : order) {
      const Series& s = byName[label];
      // The first two metrics get no sample for a name with no known expiry, rather than a
      // misleading 0.
      if (m < 2 && !s.hasExpiry) continue;
      // Indexed by m, so this array must follow the order of the metrics table above.
      const int64_t values[] = {s.expiry, s.days, s.ok ? 1 : 0, s.lastSuccess, s.failures, s.owed ? 1 : 0};
      int64_t value = values[m];
      out += std::string(metrics[m].name) + "{name=\"" + label + "\"} " + std::to_string(value) + "\n";
    }
  }
  const Metric runMetrics[] = {
      {"talven_last_run_timestamp_seconds", "When the last get run ended, in seconds since the epoch."},
      {"talven_last_run_ok", "1 when the last get run ended without a failure."},
  };
  // Only while it is so: a host whose record is fine shows what it always did.
  if (!last.recordUsable) {
    out += "# HELP talven_run_record_usable 0 while the run record cannot be read or written, so owed reloads "
           "may be unknown.\n# TYPE talven_run_record_usable gauge\ntalven_run_record_usable 0\n";
  }
  for (int m = 0; m < 2; ++m) {
    out += std::string("# HELP ") + runMetrics[m].name + " " + runMetrics[m].help + "\n";
    out += std::string("# TYPE ") + runMetrics[m].name + " gauge\n";
    // Without a readable record the last run's outcome is unknown: not ok.
    if (m == 1 && !last.recordUsable) out += std::string(runMetrics[m].name) + " 0\n";
    // The timestamp keeps its headers but gets no sample when no run is known or the record is
    // unusable; in the latter case the ok metric already got its 0 just above.
    if (!last.known || !last.recordUsable) continue;
    out += std::string(runMetrics[m].name) + " " + std::to_string(m == 0 ? last.end : (last.ok ? 1 : 0)) + "\n";
  }
  return out;
}
