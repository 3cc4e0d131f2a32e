#include "status/status_report.h"

#include <gtest/gtest.h>

namespace {

EntryStatus st(std::string name, EntryState state, int64_t notAfter, int64_t days) {
  EntryStatus s;
  s.name = std::move(name);
  s.state = state;
  s.hasExpiry = notAfter != 0;
  s.notAfter = {notAfter, 0};
  s.daysLeft = days;
  s.keyMatches = KeyMatch::Yes;
  return s;
}

TEST(StatusReportTest, RepeatedNamesGiveOneSeriesWithTheWorstValues) {
  std::string text = statusPrometheus({st("a", EntryState::Ok, 2000000000, 90),
                                       st("b", EntryState::Ok, 1900000000, 10),
                                       st("a", EntryState::Due, 1800000000, 3),
                                       st("a", EntryState::Missing, 0, 0)});
  auto has = [&](const std::string& line) { return text.find("\n" + line + "\n") != std::string::npos; };
  EXPECT_TRUE(has("talven_certificate_expiry_timestamp_seconds{name=\"a\"} 1800000000"));
  EXPECT_TRUE(has("talven_certificate_days_left{name=\"a\"} 3"));
  EXPECT_TRUE(has("talven_certificate_ok{name=\"a\"} 0"));
  EXPECT_TRUE(has("talven_certificate_ok{name=\"b\"} 1"));
  // One sample per name and metric, names in list order.
  EXPECT_LT(text.find("ok{name=\"a\"}"), text.find("ok{name=\"b\"}"));
  EXPECT_EQ(text.find("ok{name=\"a\"}"), text.rfind("ok{name=\"a\"}"));
}

TEST(StatusReportTest, NamesAreMadeSafeForEachForm) {
  std::vector<EntryStatus> all = {st("a\\\"\n\tb\xff", EntryState::Ok, 2000000000, 5),
                                  st("宽", EntryState::Expired, 1000000000, -2)};
  std::string prom = statusPrometheus(all);
  EXPECT_NE(prom.find("{name=\"a\\\\\\\"\\n\tb\xEF\xBF\xBD\"} 1\n"), std::string::npos) << prom;
  std::vector<std::string> lines = statusLines(all);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "a\\\"\\n\\tb\xff  ok       2033-05-18T03:33:20Z   5d  key matches\n");
  EXPECT_EQ(lines[1], "宽         expired  2001-09-09T01:46:40Z  -2d  key matches\n");
  std::string json = statusJson(all);
  EXPECT_NE(json.find("\"name\": \"a\\\\\\\"\\n\\tb\xEF\xBF\xBD\""), std::string::npos) << json;
}

}  // namespace
