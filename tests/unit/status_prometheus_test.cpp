#include "status/status_prometheus.h"

#include "status_entries.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusPrometheusTest, RepeatedNamesGiveOneSeriesWithTheWorstValues) {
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

TEST(StatusPrometheusTest, LabelValuesEscapedAndValidUtf8) {
  std::string prom = statusPrometheus({st("a\\\"\n\tb\xff", EntryState::Ok, 2000000000, 5)});
  EXPECT_NE(prom.find("{name=\"a\\\\\\\"\\n\tb\xEF\xBF\xBD\"} 1\n"), std::string::npos) << prom;
}

}  // namespace
