#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, AsciiLowerTouchesOnlyAsciiLetters) {
  EXPECT_EQ(asciiLower("HTTPS://Example.COM:8443/Path"), "https://example.com:8443/path");
  // UTF-8 bytes and the bytes next to the letter ranges stay as they are.
  EXPECT_EQ(asciiLower("@[`{\xC3\x84\xE4\xB8\xAD"), "@[`{\xC3\x84\xE4\xB8\xAD");
  EXPECT_EQ(asciiLower(""), "");
}

TEST(Text, TrimRemovesOnlyTheGivenBytesAtTheEnds) {
  struct Case {
    std::string_view in, chars, start, end, both;
  };
  const Case cases[] = {
      {" \t a b \r\n", kAsciiSpace, "a b \r\n", " \t a b", "a b"},
      {"\r\n\r\n", kAsciiSpace, "", "", ""},
      {"", kAsciiSpace, "", "", ""},
      {"\r\n x \n", "\r\n", " x \n", "\r\n x ", " x "},
      {"\t x\t\n", " \t", "x\t\n", "\t x\t\n", "x\t\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimStart(c.in, c.chars), c.start) << c.in;
    EXPECT_EQ(trimEnd(c.in, c.chars), c.end) << c.in;
    EXPECT_EQ(trim(c.in, c.chars), c.both) << c.in;
  }
}

TEST(Text, HexDigits) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(hexDigitValue(digits[i]), i < 16 ? int(i) : int(i) - 6) << digits[i];
  }
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) EXPECT_EQ(hexDigitValue(c), -1) << c;
  EXPECT_EQ(lowerHexDigit(0xAB), 'b');
  EXPECT_EQ(upperHexDigit(0xAB), 'B');
  EXPECT_EQ(lowerHexDigit(9), '9');
}

TEST(Text, SplitHostPort) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view host, port;
  };
  const Case cases[] = {
      {"example.com:8443", true, "example.com", "8443"},
      {"[::1]:80", true, "::1", "80"},
      {"[fe80::1%25eth0]:80", true, "fe80::1%25eth0", "80"},
      {"[::1]:", true, "::1", ""},
      {":80", true, "", "80"},
      {"example.com", false, "", ""},
      {"::1", false, "", ""},         // a bare IPv6 address has no port part
      {"[::1]", false, "", ""},       // the only colons are inside the brackets
      {"[::1:80", false, "", ""},     // unclosed
      {"a]b:80", false, "", ""},      // bracket out of place
      {"[a]b]:80", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string_view host = "unset", port = "unset";
    EXPECT_EQ(splitHostPort(c.in, &host, &port), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.in;
      EXPECT_EQ(port, c.port) << c.in;
    } else {
      EXPECT_EQ(host, "unset") << c.in;
      EXPECT_EQ(port, "unset") << c.in;
    }
  }
}

// What a peer's text looks like on the terminal: control bytes (but line
// feed and tab), C1 controls in UTF-8 and stray bytes as \xNN; all other
// text as it is.
TEST(Text, ParseTestSecondsTakesOnlyPlainDigitsInRange) {
  struct Case {
    const char* in;
    bool ok;
    int64_t want;
  };
  const Case cases[] = {
      {"1", true, 1},      {"86400", true, 86400}, {"007", true, 7},  {"0", false, 0},
      {"86401", false, 0}, {"99999", false, 0},    {"", false, 0},    {"-5", false, 0},
      {" 5", false, 0},    {"5s", false, 0},       {"123456", false, 0}, {"+3", false, 0},
  };
  for (const Case& c : cases) {
    int64_t n = -1;
    EXPECT_EQ(parseTestSeconds(c.in, &n), c.ok) << c.in;
    EXPECT_EQ(n, c.ok ? c.want : -1) << c.in;
  }
}

TEST(EscapeControlBytes, ControlsBecomeHexTextStaysAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"domain not found: web", "domain not found: web"},
      {"line\nnext\ttab", "line\nnext\ttab"},
      {"a\\b \\x41 %s", "a\\b \\x41 %s"},                       // backslashes stay
      {"\xe8\xaf\x81\xe4\xb9\xa6 \xc2\xa0\xf0\x9f\x98\x80",      // 证书, NBSP, emoji
       "\xe8\xaf\x81\xe4\xb9\xa6 \xc2\xa0\xf0\x9f\x98\x80"},
      {"ok\rforged", "ok\\x0dforged"},
      {"\x1b[2K\x1b]0;title\x07", "\\x1b[2K\\x1b]0;title\\x07"},
      {"\x1b]52;c;Y3VybA==\x07", "\\x1b]52;c;Y3VybA==\\x07"},  // clipboard write
      {"\x1b[8mhidden", "\\x1b[8mhidden"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},                       // U+009B, C1 CSI
      {"\xc2\x85\xc2\x80\xc2\x9f", "\\xc2\\x85\\xc2\\x80\\xc2\\x9f"},
      {"bad \xff\xfe bytes", "bad \\xff\\xfe bytes"},
      {"\x9b" "31m", "\\x9b31m"},                               // a raw 8-bit CSI
      {"cut \xe4\xb8", "cut \\xe4\\xb8"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                       // a surrogate
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escapeControlBytes(in), want) << "[" + in + "]";
}

// On one line only line feed and tab change; everything else as above.
TEST(EscapeControlBytes, OneLineFormEscapesBreaksToo) {
  const std::pair<std::string, std::string> cases[] = {
      {"line\nnext\ttab", "line\\x0anext\\x09tab"},
      {"odd \"x\"\\y\nz", "odd \"x\"\\y\\x0az"},
      {"\xe5\xae\xbd\x1b[2J\xff", "\xe5\xae\xbd\\x1b[2J\\xff"},
      {"plain.example", "plain.example"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(escapeControlBytes(in, LineBreaks::Escape), want) << "[" + in + "]";
  }
}

TEST(Text, EditDistanceCountsEachKindOfEdit) {
  struct Case {
    const char* a;
    const char* b;
    size_t want;
  } cases[] = {
      {"", "", 0},
      {"domains", "domains", 0},
      {"domain", "domains", 1},         // insertion
      {"renew_before", "renewbefore", 1},  // deletion
      {"keyfike", "keyfile", 1},        // substitution
      {"naem", "name", 1},              // neighbours swapped
      {"ab", "ba", 1},
      {"abc", "ca", 3},  // a swapped pair is edited no further
      {"", "reload", 6},
      {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(SafeExcerpt, ShortEscapedPrefixAndNeverKeyMaterial) {
  const std::string withheld = " bytes withheld: they look like key material";
  const std::string b64 = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7";
  struct Case {
    std::string text;
    std::string want;  // empty: only the size is shown
  } cases[] = {
      {"/etc/talven/config.yml", "/etc/talven/config.yml"},
      {"a\nb\x1b[31m", "a\\x0ab\\x1b[31m"},
      {std::string(50, 'x'), std::string(40, 'x') + "..."},
      {std::string(39, 'x') + "\xc3\xa9z", std::string(39, 'x') + "..."},  // not cut inside
      // Long paths and words are not keys.
      {"/var/lib/talven/certificates/production/example/config.yml",
       "/var/lib/talven/certificates/production/..."},
      {"-----BEGIN PRIVATE KEY-----", ""},
      {"x\n-----END CERTIFICATE-----\n", ""},
      {b64, ""},
      {"k: " + b64.substr(0, 40), ""},
      {"root:$6$abcdefgh$Q1w2e3r4t5y6u7i8:19000:0:::", ""},
      {"$2b$12$abcdefghijklmnopqrstuv", ""},
      {"cost $5 or $6", "cost $5 or $6"},
  };
  for (const Case& c : cases) {
    std::string want = c.want.empty() ? std::to_string(c.text.size()) + withheld : c.want;
    EXPECT_EQ(safeExcerpt(c.text), want) << c.text;
  }
}

}  // namespace
