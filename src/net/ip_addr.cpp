/*
 * Parses IP address text into a 16-byte form in which IPv4 is stored as ::ffff:a.b.c.d, and tests
 * for loopback and CIDR membership. parseIp tries the dotted form first, writing into the last
 * four bytes, and otherwise falls back to parseV6. Either way the v4 flag comes from the mapping
 * prefix. parseCidr turns an IPv4 prefix length into a 128-bit count, so netContains compares bits
 * over the same byte array for both families.
 */
#include "net/ip_addr.h"

#include "base/text.h"

#include <algorithm>

namespace {


bool parseV4(std::string_view s, uint8_t* out) {
  size_t i = 0;
  for (int k = 0; k < 4; k++) {
    if (k > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      i++;
    }
    size_t start = i;
    int v = 0;
    while (i < s.size() && isAsciiDigit(s[i]) && i - start < 3) v = v * 10 + (s[i++] - '0');
    // An empty group, a value above 255, or a multi-digit group starting with 0 ("01") fails,
    // while a lone "0" passes; a fourth digit is left unread, so "1234" fails at the next dot test
    // or the final length test.
    if (i == start || v > 255 || (i - start > 1 && s[start] == '0')) return false;
    out[k] = static_cast<uint8_t>(v);
  }
  return i == s.size();
}

bool parseV6(std::string_view s, uint8_t* ip) {
  int n = 0, ellipsis = -1;
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    ellipsis = 0;
    i = 2;
  }
  while (i < s.size()) {
    if (n >= 16) return false;
    size_t start = i;
    unsigned v = 0;
    while (i < s.size() && hexDigitValue(s[i]) >= 0 && i - start < 5) v = v * 16 + hexDigitValue(s[i++]);
    // parseV4 reparses from the group's start, so the digits just read as hex are read again as
    // decimal; n above 12 would leave fewer than four bytes.
    if (i < s.size() && s[i] == '.') {
      // A dotted IPv4 tail fills the last four bytes.
      if (n > 12 || !parseV4(s.substr(start), ip + n)) return false;
      n += 4;
      i = s.size();
      break;
    }
    if (i == start || i - start > 4) return false;
    ip[n++] = static_cast<uint8_t>(v >> 8);
    ip[n++] = static_cast<uint8_t>(v);
    if (i == s.size()) break;
    // A colon must be followed by more text, so a trailing single colon fails.
    if (s[i++] != ':' || i == s.size()) return false;
    if (s[i] == ':') {
      if (ellipsis >= 0) return false;
      // The byte index where the zero run will be inserted once all groups are read.
      ellipsis = n;
      i++;
    }
  }
  if (n < 16) {
    if (ellipsis < 0) return false;
    // For "1::2": n=4, ellipsis=2, tail=2; bytes 2..3 move to 14..15, and 2..13 are zeroed.
    int tail = n - ellipsis;
    std::copy_backward(ip + ellipsis, ip + n, ip + 16);
    std::fill(ip + ellipsis, ip + 16 - tail, 0);
  } else if (ellipsis >= 0) {
    return false;
  }
  return true;
}

}  // namespace

const uint8_t v4Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool parseIp(std::string_view s, IpAddr* out) {
  IpAddr a;
  if (parseV4(s, a.bytes.data() + 12)) {
    std::copy(v4Prefix, v4Prefix + 12, a.bytes.begin());
  } else if (!parseV6(s, a.bytes.data())) {
    return false;
  }
  a.v4 = std::equal(v4Prefix, v4Prefix + 12, a.bytes.begin());
  *out = a;
  return true;
}

bool isLoopbackIp(const IpAddr& ip) {
  if (ip.v4) return ip.bytes[12] == 127;
  // ::1 is the only IPv6 loopback accepted.
  for (int i = 0; i < 15; i++)
    if (ip.bytes[i] != 0) return false;
  return ip.bytes[15] == 1;
}

bool parseCidr(std::string_view s, IpNet* out) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return false;
  IpNet net;
  if (!parseIp(s.substr(0, slash), &net.base)) return false;
  std::string_view bits = s.substr(slash + 1);
  // At most three digits keep n at or below 999, so it cannot overflow before the range check.
  if (bits.empty() || bits.size() > 3) return false;
  int n = 0;
  for (char c : bits) {
    if (!isAsciiDigit(c)) return false;
    n = n * 10 + (c - '0');
  }
  if (bits.size() > 1 && bits[0] == '0') return false;
  bool dotted = s.substr(0, slash).find(':') == std::string_view::npos;
  if (n > (dotted ? 32 : 128)) return false;
  net.prefix = dotted ? n + 96 : n;
  *out = net;
  return true;
}

bool netContains(const IpNet& net, const IpAddr& ip) {
  if (net.base.v4 != ip.v4) return false;
  for (int bit = 0; bit < net.prefix; bit++) {
    // Bit 0 is the top bit of byte 0; bit 9 is mask 0x40 of byte 1.
    int byte = bit / 8, mask = 0x80 >> (bit % 8);
    if ((net.base.bytes[byte] & mask) != (ip.bytes[byte] & mask)) return false;
  }
  return true;
}
