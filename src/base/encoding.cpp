#include "base/encoding.h"

#include "base/text.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kB64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kB64Alphabet[i])] = static_cast<uint8_t>(i);
  return t;
}
constexpr std::array<uint8_t, 256> kB64Decode = makeDecodeTable();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

Err illegalAt(size_t pos) {
  return Err::of("illegal base64 data at input byte " + std::to_string(pos));
}

// Index of the first byte at or after `i` that is not CR or LF.
size_t skipLineBreaks(std::string_view in, size_t i) {
  while (i < in.size() && isLineBreak(in[i])) ++i;
  return i;
}

// Writes the bytes carried by `n` (2..4) sextets at `o`; returns the end.
char* emitQuantum(const uint8_t* s, int n, char* o) {
  uint32_t v = (uint32_t{s[0]} << 18) | (uint32_t{s[1]} << 12) | (uint32_t{s[2]} << 6) | s[3];
  *o++ = static_cast<char>(v >> 16);
  if (n >= 3) *o++ = static_cast<char>(v >> 8);
  if (n == 4) *o++ = static_cast<char>(v);
  return o;
}

// Checks the padding that starts at `in[i]` == '=' after `have` sextets of the
// last quantum, and that nothing but line breaks follows it.
Err checkPadding(std::string_view in, size_t i, int have) {
  if (have < 2) return illegalAt(i);  // "=" cannot stand at quantum positions 0 and 1
  size_t next = skipLineBreaks(in, i + 1);
  if (have == 2) {
    if (next == in.size()) return illegalAt(in.size());  // second "=" missing
    if (in[next] != '=') return illegalAt(next);
    next = skipLineBreaks(in, next + 1);
  }
  if (next != in.size()) return illegalAt(next);  // data after the padding
  return Err::ok();
}

// Positions name the first byte that cannot be accepted; when the input ends
// inside a quantum (padding missing) the position is the input's length.
// Writes the bytes from `o` on, which may be in.data() itself: each
// quantum is read before its bytes are written, and they are fewer.
Err decodeBase64To(std::string_view in, char* o, char** end) {
  uint8_t sextets[4] = {0, 0, 0, 0};
  int have = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    // The common case first: whole quanta of four alphabet bytes. Anything
    // else (line breaks, padding, bad bytes) takes the byte-wise way below.
    while (have == 0 && i + 4 <= in.size()) {
      uint32_t a = kB64Decode[static_cast<uint8_t>(in[i])];
      uint32_t b = kB64Decode[static_cast<uint8_t>(in[i + 1])];
      uint32_t c = kB64Decode[static_cast<uint8_t>(in[i + 2])];
      uint32_t d = kB64Decode[static_cast<uint8_t>(in[i + 3])];
      if ((a | b | c | d) & 0x80) break;  // kInvalid has the high bit set
      uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
      o[0] = static_cast<char>(v >> 16);
      o[1] = static_cast<char>(v >> 8);
      o[2] = static_cast<char>(v);
      o += 3;
      i += 4;
    }
    if (i == in.size()) break;
    char c = in[i];
    if (isLineBreak(c)) continue;
    if (c == '=') {
      if (Err e = checkPadding(in, i, have)) return e;
      for (int k = have; k < 4; ++k) sextets[k] = 0;
      o = emitQuantum(sextets, have, o);
      have = 0;
      break;
    }
    uint8_t v = kB64Decode[static_cast<uint8_t>(c)];
    if (v == kInvalid) return illegalAt(i);
    sextets[have++] = v;
    if (have == 4) {
      o = emitQuantum(sextets, 4, o);
      have = 0;
    }
  }
  if (have != 0) return illegalAt(in.size());
  *end = o;
  return Err::ok();
}

}  // namespace

Err base64Decode(std::string_view in, std::string* out) {
  // Sized for the most the input can carry, written through a pointer and
  // cut to length at the end: appending byte by byte costs several times
  // the decoding itself.
  std::string result(in.size() / 4 * 3 + 3, '\0');
  char* end = nullptr;
  if (Err e = decodeBase64To(in, result.data(), &end)) return e;
  result.resize(static_cast<size_t>(end - result.data()));
  *out = std::move(result);
  return Err::ok();
}

Err base64DecodeInPlace(std::string* text) {
  char* end = nullptr;
  if (Err e = decodeBase64To(*text, text->data(), &end)) return e;
  text->resize(static_cast<size_t>(end - text->data()));
  return Err::ok();
}

std::string base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t{static_cast<uint8_t>(in[i])} << 16) |
                 (uint32_t{static_cast<uint8_t>(in[i + 1])} << 8) | static_cast<uint8_t>(in[i + 2]);
    out += kB64Alphabet[v >> 18];
    out += kB64Alphabet[(v >> 12) & 63];
    out += kB64Alphabet[(v >> 6) & 63];
    out += kB64Alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(in[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(in[i + 1])} << 8;
    out += kB64Alphabet[v >> 18];
    out += kB64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kB64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string hexEncode(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  for (char c : in) {
    uint8_t b = static_cast<uint8_t>(c);
    out += lowerHexDigit(b >> 4);
    out += lowerHexDigit(b);
  }
  return out;
}

std::string percentEncodeQuery(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
      continue;
    }
    uint8_t b = static_cast<uint8_t>(c);
    out += '%';
    out += upperHexDigit(b >> 4);
    out += upperHexDigit(b);
  }
  return out;
}

// Strict UTF-8: shortest form only, no surrogates, nothing above U+10FFFF.
size_t utf8ErrorAt(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceAt(s, i, &cp);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

bool isValidUtf8(std::string_view s) { return utf8ErrorAt(s) == std::string_view::npos; }

uint32_t nextCodePoint(std::string_view s, size_t* i) {
  uint32_t cp;
  size_t n = utf8SequenceAt(s, *i, &cp);
  *i += n == 0 ? 1 : n;
  return n == 0 ? 0xFFFD : cp;
}

std::string replaceInvalidUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceAt(s, i, &cp);
    out.append(n == 0 ? std::string_view("\xEF\xBF\xBD") : s.substr(i, n));
    i += n == 0 ? 1 : n;
  }
  return out;
}
