#include "base/timestamp.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
  const char* text;
  bool ok;
  int64_t sec;
  int32_t nsec;
};

TEST(Timestamp, ParsesRfc3339) {
  const ParseCase cases[] = {
      {"1970-01-01T00:00:00Z", true, 0, 0},
      {"2030-01-02T03:04:05Z", true, 1893553445, 0},
      {"2030-01-02T05:04:05+02:00", true, 1893553445, 0},
      {"2030-01-01T22:34:05-04:30", true, 1893553445, 0},
      {"2030-01-02T03:04:05.5Z", true, 1893553445, 500000000},
      {"2030-01-02T03:04:05.123456789Z", true, 1893553445, 123456789},
      {"2024-02-29T00:00:00Z", true, 1709164800, 0},
      {"1969-12-31T23:59:59Z", true, -1, 0},
      {"0001-01-01T00:00:00Z", true, -62135596800, 0},
      // Not RFC 3339, or impossible.
      {"", false, 0, 0},
      {"2030-01-02", false, 0, 0},
      {"2030-01-02T03:04:05", false, 0, 0},
      {"2030-01-02 03:04:05Z", false, 0, 0},
      {"2030-01-02t03:04:05Z", false, 0, 0},
      {"2030-01-02T03:04:05z", false, 0, 0},
      {"2030-1-02T03:04:05Z", false, 0, 0},
      {"2030-13-02T03:04:05Z", false, 0, 0},
      {"2023-02-29T00:00:00Z", false, 0, 0},
      {"2030-01-02T24:00:00Z", false, 0, 0},
      {"2030-01-02T03:60:00Z", false, 0, 0},
      {"2030-01-02T03:04:60Z", false, 0, 0},
      {"2030-01-02T03:04:05.Z", false, 0, 0},
      {"2030-01-02T03:04:05+0200", false, 0, 0},
      {"2030-01-02T03:04:05+24:00", false, 0, 0},
      {"2030-01-02T03:04:05Z ", false, 0, 0},
      {" 2030-01-02T03:04:05Z", false, 0, 0},
  };
  for (const ParseCase& c : cases) {
    Instant t{42, 42};
    bool ok = parseRFC3339(c.text, &t);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok && c.ok) {
      EXPECT_EQ(t.sec, c.sec) << c.text;
      EXPECT_EQ(t.nsec, c.nsec) << c.text;
    }
  }
}

TEST(Timestamp, ZeroTimeIsYearOne) {
  Instant t;
  ASSERT_TRUE(parseRFC3339("0001-01-01T00:00:00Z", &t));
  EXPECT_EQ(zeroTime().sec, t.sec);
  EXPECT_EQ(zeroTime().nsec, 0);
}

}  // namespace
