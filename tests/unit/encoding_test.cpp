#include "base/encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// RFC 4648 section 10 vectors.
TEST(Base64, KnownVectorsBothWays) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    std::string out = "stale";
    Err e = base64Decode(encoded, &out);
    EXPECT_FALSE(e) << encoded << ": " << e.text;
    EXPECT_EQ(out, plain) << encoded;
  }
}

TEST(Base64, RoundTripsAllByteValuesAndLengths) {
  std::mt19937 rng(7);
  for (size_t len = 0; len < 70; ++len) {
    std::string plain(len, '\0');
    for (char& c : plain) c = static_cast<char>(rng());
    std::string out;
    ASSERT_FALSE(base64Decode(base64Encode(plain), &out)) << len;
    EXPECT_EQ(out, plain) << len;
  }
}

// CR and LF are skipped wherever they stand, so a PEM body wrapped at any
// width, or a reply with CRLF line ends, decodes like the text on one line.
TEST(Base64, LineBreaksAnywhereAreSkipped) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {"\nZ\rm\r\n9vYg\n=\r\n=\n", "foob"},
      {"Zm9vYmE=\r\n\r\n", "fooba"},
      {"\r\n", ""},
  };
  for (const auto& [encoded, plain] : cases) {
    std::string out;
    Err e = base64Decode(encoded, &out);
    EXPECT_FALSE(e) << e.text;
    EXPECT_EQ(out, plain);
  }
}

// Long texts are decoded a whole quantum at a time; a line break or a bad
// byte at any position, inside or between quanta, must be seen as before.
TEST(Base64, BreakOrBadByteAtEveryPositionOfALongText) {
  std::mt19937 rng(11);
  std::string plain(61, '\0');
  for (char& c : plain) c = static_cast<char>(rng());
  const std::string encoded = base64Encode(plain);  // ends in "=="
  for (size_t p = 0; p <= encoded.size(); ++p) {
    std::string broken = encoded.substr(0, p) + "\r\n" + encoded.substr(p);
    std::string out;
    Err e = base64Decode(broken, &out);
    EXPECT_FALSE(e) << p << ": " << e.text;
    EXPECT_EQ(out, plain) << p;
    std::string bad = encoded.substr(0, p) + "*" + encoded.substr(p);
    e = base64Decode(bad, &out);
    ASSERT_TRUE(e) << p;
    EXPECT_EQ(e.text, "illegal base64 data at input byte " + std::to_string(p)) << p;
  }
}

// Bits beyond the last whole byte are not checked: "Zh==" decodes like "Zg==".
TEST(Base64, NonZeroTrailingBitsAreAccepted) {
  std::string out;
  ASSERT_FALSE(base64Decode("Zh==", &out));
  EXPECT_EQ(out, "f");
}

// N is the zero-based position of the first byte that cannot be accepted,
// counted in the input as given (CR and LF included). When the input ends
// inside a quantum (padding missing), N is the input's length.
TEST(Base64, ErrorsNameTheFirstBadPosition) {
  struct Case {
    const char* what;
    std::string in;
    size_t pos;
  };
  const Case cases[] = {
      {"url-safe minus", "Zm9v-mFy", 4},
      {"url-safe underscore", "Zm9vYm_y", 6},
      {"padding dropped, two missing", "Zm9vYg", 6},
      {"padding dropped, one missing", "Zm9vYmE", 7},
      {"one of two pads missing", "Zm9vYg=", 7},
      {"missing padding, line break counted", "Zm9vYg\r\n", 8},
      {"pad at quantum position 0", "Zm9v=", 4},
      {"pad at quantum position 1", "Zm9vY===", 5},
      {"only padding", "====", 0},
      {"data after one pad", "Zm8=Zm8=", 4},
      {"data after two pads", "Zg==Zg==", 4},
      {"data after pad and line break", "Zg==\r\nx", 6},
      {"third pad", "Zg===", 4},
      {"letter between pads", "Zg=x=", 3},
      {"space", "Zm9v YmFy", 4},
      {"tab", "Zm9vYmFy\t", 8},
      {"leading space", " Zm9v", 0},
      {"non-ASCII byte", "Zm9\xc3\xa4", 3},
      {"NUL byte", std::string("Zm\0v", 4), 2},
      {"PEM begin marker", "-----BEGIN RSA PUBLIC KEY-----\nZm9v\n", 0},
      {"PEM end marker", "Zm9vYmFy\n-----END RSA PUBLIC KEY-----\n", 9},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    Err e = base64Decode(c.in, &out);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e.text, "illegal base64 data at input byte " + std::to_string(c.pos)) << c.what;
    EXPECT_EQ(out, "untouched") << c.what;
  }
}

TEST(Hex, LowercaseHighNibbleFirst) {
  EXPECT_EQ(hexEncode(std::string("\x00\x0f\x10\xab\xff", 5)), "000f10abff");
  EXPECT_EQ(hexEncode(""), "");
}

TEST(PercentEncode, KeepsUnreservedEscapesTheRestUppercase) {
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"*.example.com", "%2A.example.com"},
      {"a b+c", "a%20b%2Bc"},
      {"&=?#/%:@!$'()*,;", "%26%3D%3F%23%2F%25%3A%40%21%24%27%28%29%2A%2C%3B"},
      {"\xe4\xb8\xad.cn", "%E4%B8%AD.cn"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(percentEncodeQuery(in), want) << in;
}

TEST(Utf8, StrictValidity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xe4\xb8\xad\xe6\x96\x87", true},          // 中文
      {"\xc2\x80", true},                          // U+0080, smallest 2-byte
      {"\xef\xbf\xbf", true},                      // U+FFFF
      {"\xf0\x9f\x98\x80", true},                  // U+1F600
      {"\xf4\x8f\xbf\xbf", true},                  // U+10FFFF
      {"\xc0\xaf", false},                         // overlong '/'
      {"\xc1\xbf", false},                         // overlong
      {"\xe0\x80\xaf", false},                     // overlong 3-byte
      {"\xf0\x80\x80\xaf", false},                 // overlong 4-byte
      {"\xed\xa0\x80", false},                     // surrogate U+D800
      {"\xed\xbf\xbf", false},                     // surrogate U+DFFF
      {"\xf4\x90\x80\x80", false},                 // U+110000
      {"\xf5\x80\x80\x80", false},                 // lead byte above F4
      {"\x80", false},                             // lone continuation
      {"\xe4\xb8", false},                         // truncated
      {"\xe4\x41\xad", false},                     // bad continuation
      {"ok\xff", false},
  };
  for (const auto& [s, valid] : cases) EXPECT_EQ(isValidUtf8(s), valid) << hexEncode(s);
}

// Each well-formed sequence gives its code point; every byte of an
// ill-formed one gives U+FFFD on its own, so decoding never skips text.
TEST(NextCodePoint, DecodesOrReplacesBytewise) {
  const std::pair<std::string, std::vector<uint32_t>> cases[] = {
      {"a\xe4\xb8\xad", {'a', 0x4e2d}},
      {"\xc2\x80\xf4\x8f\xbf\xbf", {0x80, 0x10ffff}},
      {"\xc0\xaf", {0xfffd, 0xfffd}},          // overlong
      {"\xed\xa0\x80", {0xfffd, 0xfffd, 0xfffd}},  // surrogate
      {"\xe4\xb8", {0xfffd, 0xfffd}},          // truncated at the end
      {"\xe4\x41", {0xfffd, 'A'}},             // bad continuation
      {"\xf5\x80", {0xfffd, 0xfffd}},
  };
  for (const auto& [s, want] : cases) {
    std::vector<uint32_t> got;
    for (size_t i = 0; i < s.size();) got.push_back(nextCodePoint(s, &i));
    EXPECT_EQ(got, want) << hexEncode(s);
  }
}

}  // namespace
