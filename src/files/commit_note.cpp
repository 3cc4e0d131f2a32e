// The line format of the commit record and the reading of a note.
#include "files/commit_note.h"

#include "base/encoding.h"
#include "base/text.h"

#include <cstdint>

namespace {

// Only this version is written, and parseLine rejects a line led by any other, so such a line
// counts as foreign.
constexpr std::string_view kVersion = "1";

// Xors each byte in before multiplying; the 64-bit product wraps, which unsigned arithmetic
// defines.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Fills from the last digit back, four bits at a time, so the width is fixed and leading zeros
// stay: 0x1f gives fourteen zeros then "1f".
std::string hex16(uint64_t v) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = lowerHexDigit(v & 15);
  return out;
}

// Odd length or a non-hex digit fails; an empty field decodes to an empty path.
bool unhex(std::string_view s, std::string* out) {
  if (s.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hexDigitValue(s[i]), lo = hexDigitValue(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// "-" missing, "?" unknown, else dev.ino.size.sec.nsec in decimal.
std::string idText(const FileId& id) {
  if (id.state == PathState::Missing) return "-";
  if (id.state == PathState::Unknown) return "?";
  return std::to_string(id.dev) + "." + std::to_string(id.ino) + "." + std::to_string(id.size) + "." +
         std::to_string(id.mtimeSec) + "." + std::to_string(id.mtimeNsec);
}

// Takes at most 20 digits, and each step checks that dividing by ten gives the old value back:
// 1844674407370955161 followed by 6 wraps to 0, whose tenth is not the old value, so it fails.
bool parseNumber(std::string_view s, bool allowSign, int64_t* signedOut, uint64_t* out) {
  bool negative = allowSign && !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != v) return false;
    v = next;
  }
  *out = v;
  if (signedOut) *signedOut = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

bool parseId(std::string_view s, FileId* id) {
  *id = FileId{};
  if (s == "-") {
    id->state = PathState::Missing;
    return true;
  }
  if (s == "?") return true;
  std::string_view parts[5];
  for (int i = 0; i < 5; ++i) {
    // The first four parts end at a dot and the fifth takes the rest, so "8.12.300.-5.7" gives
    // device 8, inode 12, size 300, seconds -5 and nanoseconds 7; an extra dot lands in the fifth
    // part and fails its digit check.
    size_t dot = i < 4 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return false;
    parts[i] = s.substr(0, dot);
    s.remove_prefix(i < 4 ? dot + 1 : dot);
  }
  uint64_t nsec = 0, secAbs = 0;
  int64_t sec = 0;
  if (!parseNumber(parts[0], false, nullptr, &id->dev) || !parseNumber(parts[1], false, nullptr, &id->ino) ||
      !parseNumber(parts[2], false, nullptr, &id->size) || !parseNumber(parts[3], true, &sec, &secAbs) ||
      !parseNumber(parts[4], false, nullptr, &nsec) || nsec >= 1000000000) {
    return false;
  }
  id->state = PathState::Present;
  id->mtimeSec = sec;
  id->mtimeNsec = static_cast<int32_t>(nsec);
  return true;
}

std::vector<std::string_view> splitSpaces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // The <= keeps a field after the last space, even an empty one: "" gives one field and "a "
  // gives two.
  while (i <= s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool parseLine(std::string_view line, CommitNote* note) {
  // Sixteen hex digits and a space lead the line; the checksum is compared as text, so uppercase
  // digits fail too.
  if (line.size() < 17 || line[16] != ' ') return false;
  std::string_view body = line.substr(17);
  if (hex16(fnv1a(body)) != line.substr(0, 16)) return false;
  std::vector<std::string_view> f = splitSpaces(body);
  // The version comes first, then three fields per file, with at least three files: 10 fields give
  // 3 files, 13 give 4, and 11 fail.
  if (f.size() < 10 || (f.size() - 1) % 3 != 0 || f[0] != kVersion) return false;
  size_t n = (f.size() - 1) / 3;
  note->paths.resize(n);
  note->before.resize(n);
  note->after.resize(n);
  for (size_t i = 0; i < n; ++i) {
    if (!unhex(f[1 + 3 * i], &note->paths[i]) || !parseId(f[2 + 3 * i], &note->before[i]) ||
        !parseId(f[3 + 3 * i], &note->after[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string encodeNote(const CommitNote& note) {
  std::string body(kVersion);
  for (size_t i = 0; i < note.paths.size(); ++i) {
    body += " " + hexEncode(note.paths[i]) + " " + idText(note.before[i]) + " " + idText(note.after[i]);
  }
  // The checksum covers the body only, not the line feed; paths are hex-encoded so that a space or
  // line feed in one cannot split fields.
  return hex16(fnv1a(body)) + " " + body + "\n";
}

std::vector<CommitNote> parseNotes(std::string_view text) {
  std::vector<CommitNote> notes;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;  // a torn last line
    CommitNote n;
    // A line that fails is skipped, and reading goes on with the next one.
    if (parseLine(text.substr(0, nl), &n)) notes.push_back(std::move(n));
    text.remove_prefix(nl + 1);
  }
  return notes;
}

bool noteInterrupted(const CommitNote& note, const std::vector<FileId>& now) {
  // Per file, the states it fits; the set is whole when one state fits all.
  enum : unsigned { Before = 1, After = 2, Since = 4 };
  unsigned common = Before | After | Since;
  size_t n = note.paths.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned fits = 0;
    for (size_t j = i; j < n; ++j) {
      if (now[i] == note.after[j]) fits |= After;
    }
    if (now[i] == note.before[i]) fits |= Before;
    // A file that fits neither before nor after counts only as replaced since. With file 0 as
    // before (1) and file 1 as after (2), 7&1 gives 1, then 1&2 gives 0, so the note shows an
    // interruption.
    common &= fits ? fits : unsigned(Since);
  }
  return common == 0;
}
