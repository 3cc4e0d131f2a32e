// IP address texts, parsed without the network stack: dotted IPv4 (no
// leading zeros) and IPv6 (with "::" and a trailing dotted part).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct IpAddr {
  std::array<uint8_t, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d
  bool v4 = false;                  // an IPv4 address, however written
};

bool parseIp(std::string_view s, IpAddr* out);

// 127.0.0.0/8, ::1, or an IPv4-mapped 127.x address.
bool isLoopbackIp(const IpAddr& ip);

// "addr/bits". `prefix` counts in the 128-bit form (IPv4 bits + 96).
struct IpNet {
  IpAddr base;
  int prefix = 0;
};
bool parseCidr(std::string_view s, IpNet* out);
// An IPv4 range holds only IPv4 addresses, an IPv6 range only IPv6 ones.
bool netContains(const IpNet& net, const IpAddr& ip);
