/*
 * Byte-level helpers: ASCII case folding, trimming that returns views into the caller's text, hex
 * digit conversion and a host:port splitter.
 */
#include "text.h"

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string_view trimStart(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  // When every byte is trimmed the result is an empty view.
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

// Only the low four bits pick the digit: 0x1F gives 'f'.
char lowerHexDigit(unsigned v) { return "0123456789abcdef"[v & 15]; }
char upperHexDigit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

bool splitHostPort(std::string_view s, std::string_view* host, std::string_view* port) {
  // The last colon is the port's, so "[::1]:443" gives host "::1" and port "443".
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = s.substr(0, colon);
  if (!h.empty() && h[0] == '[') {
    if (h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;
  }
  if (h.find_first_of("[]") != std::string_view::npos) return false;
  *host = h;
  *port = s.substr(colon + 1);
  return true;
}
