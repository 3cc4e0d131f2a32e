/*
 * Byte-level text helpers that look at no locale, built around one UTF-8 decoder, utf8SequenceAt.
 * escapeControlBytes walks the text with that decoder and hex-escapes control characters and
 * ill-formed bytes, copying clean runs whole. safeExcerpt first asks looksLikeKeyMaterial whether
 * any of the text may be shown; only then does it cut at a character start and escape. The
 * remaining functions are independent: case folding, trimming, hex digits, an edit distance, a
 * bounded seconds parser and host:port splitting.
 */
#include "base/text.h"

#include <algorithm>
#include <vector>

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// The restricted (optimal string alignment) form of the distance, filled a row per byte of a. For
// example, "ab" to "ba" gives 1: one swap rather than two substitutions.
size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: two back for a swap, one back, this one.
  std::vector<size_t> prev2(b.size() + 1), prev(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three choices are deleting a byte, inserting a byte, or substituting one (free on a
      // match).
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost});
      // A swap of two neighbouring bytes costs 1 from the cell two rows and two columns back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], prev2[j - 2] + 1);
    }
    // Rotates the rows: prev now holds the row just filled and prev2 the one before it. row keeps
    // stale values, but the next pass sets row[0] and rewrites every row[j] from 1.
    std::swap(prev2, prev);
    std::swap(prev, row);
  }
  // prev is the last filled row. With an empty a the loop never runs and prev is 0..b.size(), so
  // the result is b.size().
  return prev[b.size()];
}

std::string_view trimStart(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  // When s is empty or made only of chars, this returns an empty view instead of calling
  // s.substr(npos), which would throw std::out_of_range.
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view trimEnd(std::string_view s, std::string_view chars) {
  size_t e = s.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view trim(std::string_view s, std::string_view chars) {
  return trimEnd(trimStart(s, chars), chars);
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The v & 15 keeps the index within the 16 digits, so callers may pass a whole byte or its high
// half shifted down.
char lowerHexDigit(unsigned v) { return "0123456789abcdef"[v & 15]; }
char upperHexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

bool parseTestSeconds(std::string_view v, int64_t* out) {
  // Five digits are enough for 86400 and keep n far from overflow. "0" and "00000" fail the n < 1
  // test.
  if (v.empty() || v.size() > 5) return false;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 86400) return false;
  *out = n;
  return true;
}

bool splitHostPort(std::string_view s, std::string_view* host, std::string_view* port) {
  // The last colon is the port's: "[::1]:443" splits at the colon before 443.
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = s.substr(0, colon);
  if (!h.empty() && h[0] == '[') {
    if (h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;
  }
  // Brackets left inside the host, as in "a]b:80" or "[[x]]:80", are refused.
  if (h.find_first_of("[]") != std::string_view::npos) return false;
  *host = h;
  *port = s.substr(colon + 1);
  return true;
}

size_t utf8SequenceAt(std::string_view s, size_t i, uint32_t* cp) {
  uint8_t b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  int extra;
  uint32_t v, min;
  // The lead byte sets how many continuation bytes follow, how many payload bits it carries and
  // the smallest code point that length may encode.
  if (b >= 0xc2 && b <= 0xdf) {
    extra = 1, v = b & 0x1f, min = 0x80;
  } else if (b >= 0xe0 && b <= 0xef) {
    extra = 2, v = b & 0x0f, min = 0x800;
  } else if (b >= 0xf0 && b <= 0xf4) {
    extra = 3, v = b & 0x07, min = 0x10000;
  } else {
    return 0;  // continuation byte, overlong lead C0/C1, or F5 and above
  }
  // Needs extra bytes after s[i]. A 3-byte lead with only 2 bytes left returns 0, so a sequence
  // cut off at the end is ill-formed and nothing past s is read.
  if (s.size() - i <= static_cast<size_t>(extra)) return 0;
  for (int k = 1; k <= extra; ++k) {
    uint8_t c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    v = (v << 6) | (c & 0x3f);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), anything above U+10FFFF (F4 90 80
  // 80) and surrogates (ED A0 80 is U+D800).
  if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  *cp = v;
  return static_cast<size_t>(extra) + 1;
}

namespace {

bool isTerminalControl(uint32_t cp, LineBreaks breaks) {
  // With LineBreaks::Keep, line feed and tab pass as text. Carriage return and the other C0 bytes
  // are escaped in both modes.
  if (cp == '\n' || cp == '\t') return breaks == LineBreaks::Escape;
  // 0x7f to 0x9f are DEL and the C1 controls as code points. A raw 0x85 byte never reaches this
  // test, because it is escaped as ill-formed UTF-8 instead.
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

}  // namespace

std::string escapeControlBytes(std::string_view s, LineBreaks breaks) {
  std::string out;
  size_t copied = 0;  // s[0, copied) is in `out` already
  uint32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceAt(s, i, &cp);
    if (n != 0 && !isTerminalControl(cp, breaks)) {
      i += n;
      continue;
    }
    if (n == 0) n = 1;  // a stray byte is escaped alone
    // Copies the clean run since the last escape in one append.
    out.append(s.substr(copied, i - copied));
    for (unsigned char c : s.substr(i, n)) {
      out += "\\x";
      out += lowerHexDigit(c >> 4);
      out += lowerHexDigit(c);
    }
    i += n;
    copied = i;
  }
  // copied stays 0 only when nothing was escaped, since every escape moves it past at least one
  // byte.
  if (copied == 0) return std::string(s);  // the common case: nothing to escape
  out.append(s.substr(copied));
  return out;
}

namespace {

bool isBase64Char(char c) {
  return isAsciiAlnum(c) || c == '+' || c == '/';
}

// A run of base64 characters long enough to be a key's, with both letter
// cases well mixed: paths and words are mostly one case.
bool hasBase64Run(std::string_view s) {
  constexpr size_t kMinRun = 40;
  for (size_t i = 0; i < s.size();) {
    size_t start = i, upper = 0, lower = 0;
    for (; i < s.size() && isBase64Char(s[i]); ++i) {
      if (s[i] >= 'A' && s[i] <= 'Z') ++upper;
      if (s[i] >= 'a' && s[i] <= 'z') ++lower;
    }
    size_t run = i - start;
    // Each run is judged on its own: at least 40 bytes, with at least a fifth upper-case and a
    // fifth lower-case letters (8 of each in a 40-byte run).
    if (run >= kMinRun && upper * 5 >= run && lower * 5 >= run) return true;
    // A non-base64 byte gives an empty run, so stepping past it keeps the loop moving.
    if (i == start) ++i;
  }
  return false;
}

// "$id$" with a short id, then at least eight characters of the hash alphabet.
bool hasCryptHash(std::string_view s) {
  for (size_t i = s.find('$'); i != std::string_view::npos; i = s.find('$', i + 1)) {
    size_t j = i + 1;
    while (j < s.size() && j - i <= 8 && isAsciiAlnum(s[j])) ++j;
    // The id is 1 to 8 alphanumerics, and it must be closed by a second '$'.
    if (j == i + 1 || j >= s.size() || s[j] != '$') continue;
    size_t k = j + 1;
    while (k < s.size() && (isAsciiAlnum(s[k]) || s[k] == '.' || s[k] == '/' || s[k] == '$' ||
                            s[k] == '=' || s[k] == ','))
      ++k;
    // At least eight characters after the second '$'. '$' counts among them, so "$6$salt$hash"
    // passes on "salt$hash".
    if (k - j - 1 >= 8) return true;
  }
  return false;
}

}  // namespace

bool looksLikeKeyMaterial(std::string_view s) {
  return s.find("-----BEGIN") != std::string_view::npos ||
         s.find("-----END") != std::string_view::npos || hasBase64Run(s) || hasCryptHash(s);
}

std::string safeExcerpt(std::string_view s, size_t max) {
  // The screen looks at the whole text before any cut, so a key that starts beyond max bytes still
  // withholds all of it.
  if (looksLikeKeyMaterial(s))
    return std::to_string(s.size()) + " bytes withheld: they look like key material";
  if (s.size() <= max) return escapeControlBytes(s, LineBreaks::Escape);
  // Cut at a character's start, so the cut does not show as a stray byte.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xc0) == 0x80) --cut;
  // If max falls inside a character, the cut moves back to that character's lead byte, so fewer
  // than max bytes may be shown.
  return escapeControlBytes(s.substr(0, cut), LineBreaks::Escape) + "...";
}
