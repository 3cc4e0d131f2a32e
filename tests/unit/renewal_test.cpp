#include "base/renewal.h"

#include <gtest/gtest.h>

namespace {

TEST(RenewalTest, WindowParse) {
  struct {
    const char* text;
    int64_t seconds;  // -1: refused
  } cases[] = {
      {"", 7 * 86400},
      {"30d", 30 * 86400},
      {"0d", 0},
      {"0h", 0},
      {"12h", 12 * 3600},
      {"007d", 7 * 86400},
      {"106751991167300d", 106751991167300LL * 86400},  // the largest that fits
      {"106751991167301d", -1},
      {"99999999999999999999h", -1},
      {"30", -1},
      {"d", -1},
      {"30D", -1},
      {"30H", -1},
      {"1w", -1},
      {"-1d", -1},
      {"+1d", -1},
      {"1.5d", -1},
      {" 30d", -1},
      {"30d ", -1},
      {"30 d", -1},
      {"30dd", -1},
      {"3O d", -1},
  };
  for (const auto& c : cases) {
    int64_t got = -2;
    Err e = parseRenewBefore(c.text, &got);
    if (c.seconds < 0) {
      EXPECT_TRUE(e) << c.text;
      EXPECT_EQ(e.text, std::string("renewbefore: \"") + c.text +
                            "\" is not a renewal window; write a whole number followed by d "
                            "(days) or h (hours), such as 30d or 12h");
      EXPECT_EQ(got, -2) << c.text;
    } else {
      EXPECT_FALSE(e) << c.text << ": " << e.text;
      EXPECT_EQ(got, c.seconds) << c.text;
    }
  }
}

TEST(RenewalTest, RunTimeoutParse) {
  struct {
    const char* text;
    int64_t seconds;  // -1: refused
  } cases[] = {
      {"", 30 * 60}, {"30m", 30 * 60}, {"2h", 7200}, {"90s", 90}, {"1s", 1},
      {"0m", -1},    {"0s", -1},      {"1d", -1},   {"30", -1},  {"30M", -1}, {"30 m", -1}, {"-5m", -1},
  };
  for (const auto& c : cases) {
    int64_t got = -2;
    Err e = parseRunTimeout(c.text, &got);
    if (c.seconds < 0) {
      EXPECT_EQ(e.text, std::string("runtimeout: \"") + c.text +
                            "\" is not a time bound for a run; write a whole number followed by s, m or h "
                            "(seconds, minutes, hours) above 0, such as 30m or 2h");
      EXPECT_EQ(got, -2) << c.text;
    } else {
      EXPECT_FALSE(e) << c.text << ": " << e.text;
      EXPECT_EQ(got, c.seconds) << c.text;
    }
  }
}

TEST(RenewalTest, DueInsideTheWindowOnly) {
  const Instant notAfter{2000000000, 500000000};
  const int64_t day = 86400;
  struct {
    Instant now;
    int64_t window;
    bool due;
  } cases[] = {
      {{notAfter.sec - 30 * day, notAfter.nsec}, 30 * day, false},  // exactly the window left
      {{notAfter.sec - 30 * day, notAfter.nsec + 1}, 30 * day, true},
      {{notAfter.sec - 30 * day - 1, 999999999}, 30 * day, false},
      {{notAfter.sec, notAfter.nsec}, 0, false},                    // 0d: expiring now is not due
      {{notAfter.sec, notAfter.nsec + 1}, 0, true},                 // a nanosecond after is
      {{notAfter.sec + 5 * day, 0}, 7 * day, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renewalDue(notAfter, c.now, c.window), c.due) << c.now.sec << "." << c.now.nsec;
  }
}

TEST(RenewalTest, DaysLeftRoundDown) {
  const Instant t{2000000000, 0};
  const int64_t day = 86400;
  EXPECT_EQ(daysLeft(t, {t.sec - 3 * day, 0}), 3);
  EXPECT_EQ(daysLeft(t, {t.sec - 3 * day, 1}), 2);
  EXPECT_EQ(daysLeft(t, {t.sec - day + 1, 0}), 0);
  EXPECT_EQ(daysLeft(t, t), 0);
  EXPECT_EQ(daysLeft(t, {t.sec, 1}), -1);
  EXPECT_EQ(daysLeft(t, {t.sec + day, 0}), -1);
  EXPECT_EQ(daysLeft(t, {t.sec + day + 1, 0}), -2);
}

}  // namespace
