#include "json/json_check.h"

#include "base/text.h"
#include "json/json_bind.h"

#include <cstdint>
#include <string>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One text and how far it has been checked.
struct Cursor {
  std::string_view s;
  size_t i = 0;

  bool atEnd() const { return i >= s.size(); }
  void skipSpace() {
    while (i < s.size() && isSpace(s[i])) ++i;
  }
};

// An escape after the backslash at s[i]; moves past it.
bool escape(Cursor& c) {
  const std::string_view& s = c.s;
  if (c.i + 1 >= s.size()) return false;
  char e = s[c.i + 1];
  if (e != 'u') {
    c.i += 2;
    return e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't';
  }
  if (c.i + 6 > s.size()) return false;
  for (size_t k = 2; k < 6; ++k)
    if (hexDigitValue(s[c.i + k]) < 0) return false;
  // Surrogates pair up or fail by rules of their own: left to the readers.
  if (hexDigitValue(s[c.i + 2]) == 0xd && hexDigitValue(s[c.i + 3]) >= 8) return false;
  c.i += 6;
  return true;
}

// A string at its opening quote: no control byte, valid escapes, strict UTF-8.
bool string(Cursor& c) {
  const std::string_view& s = c.s;
  ++c.i;
  while (c.i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[c.i]);
    if (b == '"') return ++c.i, true;
    if (b < 0x20) return false;
    if (b == '\\') {
      if (!escape(c)) return false;
    } else if (b < 0x80) {
      ++c.i;
    } else {
      uint32_t cp;
      size_t n = utf8SequenceAt(s, c.i, &cp);
      if (n == 0) return false;
      c.i += n;
    }
  }
  return false;
}

// A number without exponent, its integer part short enough to be finite.
bool number(Cursor& c) {
  const std::string_view& s = c.s;
  size_t i = c.i;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && isAsciiDigit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  size_t whole = i;
  if (i < s.size() && s[i] == '0') ++i;
  else if (!digits()) return false;
  if (i - whole > 300) return false;
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) return false;
  c.i = i;
  return true;
}

bool literal(Cursor& c) {
  for (std::string_view word : {"true", "false", "null"}) {
    if (c.s.substr(c.i, word.size()) == word) return c.i += word.size(), true;
  }
  return false;
}

// A scalar value at c.i.
bool scalar(Cursor& c) {
  char ch = c.s[c.i];
  if (ch == '"') return string(c);
  if (ch == '-' || isAsciiDigit(ch)) return number(c);
  return literal(c);
}

// A member's name and its colon, after an object's brace or comma.
bool key(Cursor& c) {
  c.skipSpace();
  if (c.atEnd() || c.s[c.i] != '"' || !string(c)) return false;
  c.skipSpace();
  if (c.atEnd() || c.s[c.i] != ':') return false;
  ++c.i;
  return true;
}

}  // namespace

bool isPlainWellFormedJson(std::string_view text) {
  Cursor c{text};
  std::string open;  // '[' or '{' per open level
  for (;;) {
    // A value starts here.
    c.skipSpace();
    if (c.atEnd()) return false;
    char ch = c.s[c.i];
    if (ch == '[' || ch == '{') {
      if (open.size() >= static_cast<size_t>(kJsonMaxDepth)) return false;
      ++c.i;
      c.skipSpace();
      if (!c.atEnd() && c.s[c.i] == (ch == '[' ? ']' : '}')) {
        ++c.i;  // empty: a whole value
      } else {
        open += ch;
        if (ch == '{' && !key(c)) return false;
        continue;
      }
    } else if (!scalar(c)) {
      return false;
    }
    // A value ended: close what it ends, until a comma asks for the next.
    for (;;) {
      c.skipSpace();
      if (open.empty()) return c.atEnd();
      if (c.atEnd()) return false;
      char next = c.s[c.i++];
      if (next == (open.back() == '[' ? ']' : '}')) {
        open.pop_back();
        continue;
      }
      if (next != ',') return false;
      if (open.back() == '{' && !key(c)) return false;
      break;
    }
  }
}
