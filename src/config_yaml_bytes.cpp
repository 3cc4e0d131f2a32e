/*
 * Checks UTF-8 one well-formed sequence at a time, reporting where the first bad one starts, and
 * converts base64: encoding packs every three bytes into four alphabet digits, and decoding
 * reverses that, skipping YAML white space and checking the padding at the end.
 */
#include "config_yaml_bytes.h"

namespace {

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isYamlSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Length of the well-formed sequence starting at s[i], or 0.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0, C1 (overlong) and F5 or above fall to the last branch; E0 80 80 then fails below because
  // E0 raises the second byte's floor to A0.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

size_t yamlUtf8ErrorAt(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8SequenceLength(s, i);
    // The offset of the sequence's lead byte is returned, not that of the bad continuation: for
    // "a" followed by a lone C3 it is 1.
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string yamlBase64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    // The bytes 'M', 'a', 'n' give 0x4D616E, whose four six-bit groups 19, 22, 5, 46 spell "TWFu".
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    // One byte left gives two digits and "==" ("M" becomes "TQ=="); two bytes left give three
    // digits and "=".
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

bool yamlBase64Decode(std::string_view in, std::string* out) {
  std::string bytes;
  unsigned acc = 0;
  int bits = 0, digits = 0, pads = 0;
  for (unsigned char c : in) {
    if (isYamlSpace(c)) continue;
    if (c == '=') {
      ++pads;
      continue;
    }
    int v = sextet(c);
    if (v < 0 || pads > 0) return false;  // foreign byte, or data after "="
    acc = acc << 6 | v;
    bits += 6;
    ++digits;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // A lone trailing digit cannot hold a byte; padding must complete a quad.
  if (digits % 4 == 1) return false;
  // Two or three digits in the last quad leave 4 or 2 unused bits, which are dropped; with padding
  // the count must fill the quad, so "TQ==" passes and "TQ=" fails.
  if (pads > 0 && (digits + pads) % 4 != 0) return false;
  *out = std::move(bytes);
  return true;
}
