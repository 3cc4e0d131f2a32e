#include "crypto/pem.h"

#include <gtest/gtest.h>

namespace {

std::vector<PemBlock> blocks(const std::string& text) {
  std::vector<PemBlock> out;
  Err e = readPemBlocks(text, &out);
  EXPECT_FALSE(e) << e.text;
  return out;
}

TEST(PemTest, FindsBlocksAmidText) {
  // "AQID" is 01 02 03; "BAU=" is 04 05.
  auto b = blocks(
      "subject=CN = x\r\n"
      "-----BEGIN CERTIFICATE-----\r\n"
      "AQ ID\r\n"
      "-----END CERTIFICATE----- \r\n"
      "between\n"
      "  -----BEGIN CERTIFICATE-----\n"  // not at the start of its line: text
      "-----BEGIN EC PRIVATE KEY-----\n"
      "Proc-Type: 4,ENCRYPTED\n"
      "DEK-Info: AES-128-CBC,00\n"
      "\n"
      "BA\n"
      "U=\n"
      "-----END EC PRIVATE KEY-----");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].label, "CERTIFICATE");
  EXPECT_EQ(b[0].der, std::string("\x01\x02\x03"));
  EXPECT_EQ(b[0].headers, "");
  EXPECT_EQ(b[1].label, "EC PRIVATE KEY");
  EXPECT_EQ(b[1].headers, "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00");
  EXPECT_EQ(b[1].der, std::string("\x04\x05"));
  EXPECT_TRUE(blocks("no blocks at all\n").empty());
  EXPECT_TRUE(blocks("").empty());
}

TEST(PemTest, BrokenBlocksFail) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"-----BEGIN CERTIFICATE-----\nAQID\n", "PEM block CERTIFICATE has no end line"},
      {"-----BEGIN CERTIFICATE-----\nAQID\n-----END PRIVATE KEY-----\n",
       "PEM block CERTIFICATE ends with a line for PRIVATE KEY"},
      {"-----BEGIN CERTIFICATE-----\nAQ*D\n-----END CERTIFICATE-----\n",
       "PEM block CERTIFICATE: illegal base64 data at input byte 2"},
      {"-----BEGIN CERTIFICATE-----\nAQI\n-----END CERTIFICATE-----\n",
       "PEM block CERTIFICATE: illegal base64 data at input byte 3"},
      // A second BEGIN inside a block is body text, and not base64.
      {"-----BEGIN A-----\n-----BEGIN B-----\nAQID\n-----END B-----\n-----END A-----\n",
       "PEM block A ends with a line for B"},
  };
  for (const auto& c : cases) {
    std::vector<PemBlock> out;
    Err e = readPemBlocks(c.text, &out);
    EXPECT_TRUE(e) << c.text;
    EXPECT_EQ(e.text, c.error) << c.text;
  }
}

}  // namespace
