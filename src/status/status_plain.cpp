/*
 * Builds the table for a person: each entry becomes seven text cells, each column's widest cell is
 * measured in terminal columns, and a second pass pads every cell to that width, so rows line up
 * even with wide characters in a name.
 */
#include "status/status_plain.h"

#include "base/encoding.h"
#include "base/text.h"

#include <algorithm>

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
  // Each code point is counted once, so "東京" is 4 columns wide though its UTF-8 takes 6 bytes.
  for (size_t i = 0; i < s.size();) w += columns(nextCodePoint(s, &i));
  return w;
}

std::string padRight(std::string s, size_t to) {
  size_t w = width(s);
  // A cell already at or past the width is left as it is, never cut.
  if (w < to) s.append(to - w, ' ');
  return s;
}

std::string padLeft(std::string s, size_t to) {
  size_t w = width(s);
  // Spaces go in front, so day counts such as "5d" and "120d" end in the same column.
  return w < to ? std::string(to - w, ' ') + s : s;
}

std::string utcText(int64_t sec) { return formatRFC3339UTC(Instant{sec, 0}); }

// The last column: which file is missing or does not match (an output
// above all: nothing else in the line names it), a failing run of attempts,
// an owed reload, an unusable run record and a weak key, or "-".
std::string troubleText(const EntryStatus& st) {
  std::string out;
  if (st.state == EntryState::Missing || st.state == EntryState::Mismatch)
    out = escapeControlBytes(st.detail, LineBreaks::Escape);
  // Each part after the first follows a "; "; one failure reads "(1 run)", three read "(3 runs)".
  if (st.consecutiveFailures > 0) {
    if (!out.empty()) out += "; ";
    out += "failing since " + utcText(st.failingSince) + " (" + std::to_string(st.consecutiveFailures) +
          (st.consecutiveFailures == 1 ? " run)" : " runs)");
  }
  if (st.reloadOwedSince != 0) {
    if (!out.empty()) out += "; ";
    out += "reload owed since " + utcText(st.reloadOwedSince);
  }
  if (st.recordUnusable) {
    if (!out.empty()) out += "; ";
    out += "run record unusable";
  }
  if (!st.weakKey.empty()) {
    if (!out.empty()) out += "; ";
    out += "weak key: " + st.weakKey;
  }
  // With nothing to report the cell is "-", so the column is never empty.
  return out.empty() ? "-" : out;
}

const char* keyText(KeyMatch k) {
  return k == KeyMatch::Yes ? "key matches" : k == KeyMatch::No ? "key mismatch" : "key unknown";
}

}  // namespace

std::vector<std::string> statusLines(const std::vector<EntryStatus>& all) {
  struct Row {
    std::string cells[7];
  };
  std::vector<Row> rows;
  size_t widths[7] = {0, 0, 0, 0, 0, 0, 0};
  for (const EntryStatus& st : all) {
    Row r{{escapeControlBytes(st.name, LineBreaks::Escape), stateName(st.state),
           st.hasExpiry ? formatRFC3339UTC(st.notAfter) : "-", st.hasExpiry ? std::to_string(st.daysLeft) + "d" : "-", keyText(st.keyMatches),
           st.lastSuccess != 0 ? utcText(st.lastSuccess) : "never", troubleText(st)}};
    // Every width must be known before any line is built, hence the two loops.
    for (int i = 0; i < 7; ++i) widths[i] = std::max(widths[i], width(r.cells[i]));
    rows.push_back(std::move(r));
  }
  std::vector<std::string> lines;
  for (const Row& r : rows) {
    // The last column is not padded, so no line ends in spaces; two spaces separate the others.
    lines.push_back(padRight(r.cells[0], widths[0]) + "  " + padRight(r.cells[1], widths[1]) + "  " +
                    padRight(r.cells[2], widths[2]) + "  " + padLeft(r.cells[3], widths[3]) + "  " +
                    padRight(r.cells[4], widths[4]) + "  " + padRight(r.cells[5], widths[5]) + "  " +
                    r.cells[6] + "\n");
  }
  return lines;
}
