#include "status/status_report.h"

#include "base/encoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// Columns a code point takes in a terminal: two for the East Asian wide
// and full-width blocks, one otherwise.
int columns(uint32_t cp) {
  bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
              (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
              (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
              (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
              (cp >= 0x20000 && cp <= 0x3FFFD);
  return wide ? 2 : 1;
}

size_t width(std::string_view s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size();) w += columns(nextCodePoint(s, &i));
  return w;
}

// The name with control characters escaped, so it stays on its line.
std::string shownName(std::string_view s) {
  std::string out;
  for (char c : s) {
    unsigned char u = c;
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else out += c;
  }
  return out;
}

std::string padRight(std::string s, size_t to) {
  size_t w = width(s);
  if (w < to) s.append(to - w, ' ');
  return s;
}

std::string padLeft(std::string s, size_t to) {
  size_t w = width(s);
  return w < to ? std::string(to - w, ' ') + s : s;
}

const char* keyText(KeyMatch k) {
  return k == KeyMatch::Yes ? "key matches" : k == KeyMatch::No ? "key mismatch" : "key unknown";
}

// Valid UTF-8, each byte that is not part of a well-formed sequence
// replaced by U+FFFD.
std::string validUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    nextCodePoint(s, &i);
    bool bad = i - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80;
    out.append(bad ? std::string_view("\xEF\xBF\xBD") : s.substr(start, i - start));
  }
  return out;
}

std::string labelValue(std::string_view s) {
  std::string out;
  for (char c : validUtf8(s)) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

const char* stateName(EntryState s) {
  switch (s) {
    case EntryState::Ok: return "ok";
    case EntryState::Due: return "due";
    case EntryState::Expired: return "expired";
    case EntryState::Missing: return "missing";
    case EntryState::Mismatch: return "mismatch";
    case EntryState::Unreadable: return "unreadable";
  }
  return "unreadable";
}

std::vector<std::string> statusLines(const std::vector<EntryStatus>& all) {
  struct Row {
    std::string cells[5];
  };
  std::vector<Row> rows;
  size_t widths[5] = {0, 0, 0, 0, 0};
  for (const EntryStatus& st : all) {
    Row r{{shownName(st.name), stateName(st.state), st.hasExpiry ? formatRFC3339UTC(st.notAfter) : "-",
           st.hasExpiry ? std::to_string(st.daysLeft) + "d" : "-", keyText(st.keyMatches)}};
    for (int i = 0; i < 5; ++i) widths[i] = std::max(widths[i], width(r.cells[i]));
    rows.push_back(std::move(r));
  }
  std::vector<std::string> lines;
  for (const Row& r : rows) {
    lines.push_back(padRight(r.cells[0], widths[0]) + "  " + padRight(r.cells[1], widths[1]) + "  " +
                    padRight(r.cells[2], widths[2]) + "  " + padLeft(r.cells[3], widths[3]) + "  " +
                    r.cells[4] + "\n");
  }
  return lines;
}

std::string statusJson(const std::vector<EntryStatus>& all) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const EntryStatus& st : all) {
    nlohmann::ordered_json o;
    o["name"] = validUtf8(st.name);
    o["state"] = stateName(st.state);
    o["not_after"] = st.hasExpiry ? nlohmann::ordered_json(formatRFC3339UTC(st.notAfter)) : nullptr;
    o["days_left"] = st.hasExpiry ? nlohmann::ordered_json(st.daysLeft) : nullptr;
    o["key_matches"] = st.keyMatches == KeyMatch::Unknown ? nlohmann::ordered_json(nullptr)
                                                          : nlohmann::ordered_json(st.keyMatches == KeyMatch::Yes);
    o["detail"] = validUtf8(st.detail);
    doc.push_back(std::move(o));
  }
  return doc.dump(2) + "\n";
}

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
