/*
 * Checks the address parser, the loopback test and prefix matching through the header's functions.
 * Each case first parses its text into an IpAddr or IpNet, then asserts acceptance, byte equality
 * or containment. Parsing uses ASSERT, so a case whose input is refused stops before its later
 * checks run.
 */
#include "net/ip_addr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParseIp, AcceptsAndRefuses) {
  const std::vector<std::string> good = {
      "0.0.0.0", "255.255.255.255", "10.1.2.3", "::", "::1", "1::", "2001:db8::1",
      "2001:0db8:0000:0000:0000:0000:0000:0001", "fe80::1:2", "::ffff:1.2.3.4", "1:2:3:4:5:6:1.2.3.4",
      "1:2:3:4:5:6:7:8"};
  const std::vector<std::string> bad = {
      "", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", "a.b.c.d", ":::",
      "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "12345::", "1:", ":1", "::1:",
      "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3", "[::1]", "fe80::1%eth0", "localhost"};
  IpAddr ip;
  for (const std::string& s : good) EXPECT_TRUE(parseIp(s, &ip)) << s;
  for (const std::string& s : bad) EXPECT_FALSE(parseIp(s, &ip)) << s;

  // Two spellings of one address must give the same bytes. An IPv4 address and its ::ffff: mapped
  // form also share bytes, and both report v4.
  IpAddr a, b;
  ASSERT_TRUE(parseIp("2001:db8::1", &a));
  ASSERT_TRUE(parseIp("2001:db8:0:0:0:0:0:1", &b));
  EXPECT_EQ(a.bytes, b.bytes);
  ASSERT_TRUE(parseIp("1.2.3.4", &a));
  ASSERT_TRUE(parseIp("::ffff:1.2.3.4", &b));
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_TRUE(a.v4 && b.v4);
}

TEST(ParseIp, Loopback) {
  for (const char* s : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.2"}) {
    IpAddr ip;
    ASSERT_TRUE(parseIp(s, &ip)) << s;
    EXPECT_TRUE(isLoopbackIp(ip)) << s;
  }
  for (const char* s : {"128.0.0.1", "::", "::2", "0.0.0.0", "::127.0.0.1"}) {
    IpAddr ip;
    ASSERT_TRUE(parseIp(s, &ip)) << s;
    EXPECT_FALSE(isLoopbackIp(ip)) << s;
  }
}

TEST(Cidr, Ranges) {
  struct Case {
    const char* net;
    const char* ip;
    bool in;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.1", true},   {"10.0.0.0/8", "11.0.0.0", false},
      {"192.168.1.0/25", "192.168.1.127", true}, {"192.168.1.0/25", "192.168.1.128", false},
      {"0.0.0.0/0", "8.8.8.8", true},       {"0.0.0.0/0", "2001:db8::1", false},
      {"1.2.3.4/32", "1.2.3.4", true},      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::", false}, {"::/0", "1.2.3.4", false},
  };
  for (const Case& c : cases) {
    IpNet net;
    IpAddr ip;
    ASSERT_TRUE(parseCidr(c.net, &net)) << c.net;
    ASSERT_TRUE(parseIp(c.ip, &ip)) << c.ip;
    EXPECT_EQ(netContains(net, ip), c.in) << c.net << " " << c.ip;
  }
  IpNet net;
  for (const char* s : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/08", "::/129", "x/8"})
    EXPECT_FALSE(parseCidr(s, &net)) << s;
}

}  // namespace
