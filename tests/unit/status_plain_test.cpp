#include "status/status_plain.h"

#include "status_entries.h"

#include <gtest/gtest.h>

namespace {

// A hostile name goes through the strict one-line escaper; the columns
// still line up, a wide character counting two. The run record's columns
// come last: the last success or "never", then the trouble or "-".
TEST(StatusPlainTest, NamesEscapedOnOneLineColumnsAligned) {
  std::vector<EntryStatus> all = {st("a\\\"\n\tb\xff", EntryState::Ok, 2000000000, 5),
                                  st("宽", EntryState::Expired, 1000000000, -2),
                                  st("\x1b[2J\xc2\x9b", EntryState::Missing, 0, 0)};
  all[2].keyMatches = KeyMatch::Unknown;
  all[0].lastSuccess = 1765000000;
  all[0].consecutiveFailures = 2;
  all[0].failingSince = 1765100000;
  all[0].reloadOwedSince = 1765200000;
  all[2].consecutiveFailures = 1;
  all[2].failingSince = 1765100000;
  all[2].detail = "no output /o/\x1b]0;t\x07.p12";
  all[1].weakKey = "RSA key of 1024 bits";
  std::vector<std::string> lines = statusLines(all);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "a\\\"\\x0a\\x09b\\xff  ok       2033-05-18T03:33:20Z   5d  key matches  2025-12-06T05:46:40Z  "
            "failing since 2025-12-07T09:33:20Z (2 runs); reload owed since 2025-12-08T13:20:00Z\n");
  EXPECT_EQ(lines[1], "宽                expired  2001-09-09T01:46:40Z  -2d  key matches  never                 "
                      "weak key: RSA key of 1024 bits\n");
  EXPECT_EQ(lines[2],
            "\\x1b[2J\\xc2\\x9b   missing  -                       -  key unknown  never                 "
            "no output /o/\\x1b]0;t\\x07.p12; failing since 2025-12-07T09:33:20Z (1 run)\n");
  EXPECT_TRUE(statusLines({}).empty());
}

// Only missing and mismatch show their detail: it names the file at fault,
// which no other column does. Other states' details stay in the JSON form.
TEST(StatusPlainTest, MissingAndMismatchNameTheirFiles) {
  const std::string pem = "output /out/web.pem (combined) does not hold the certificate and key";
  const struct {
    EntryState state;
    std::string detail, trouble;
  } cases[] = {
      {EntryState::Missing, "no output /out/web.p12", "no output /out/web.p12"},
      {EntryState::Mismatch, pem, pem},
      {EntryState::Due, "inside the renewal window", "-"},
      {EntryState::Unreadable, "certfile: bad", "-"},
  };
  for (const auto& c : cases) {
    EntryStatus e = st("web", c.state, 2000000000, 5);
    e.detail = c.detail;
    std::string line = statusLines({e})[0];
    EXPECT_EQ(line.substr(line.size() - c.trouble.size() - 1), c.trouble + "\n") << line;
  }
}

}  // namespace
