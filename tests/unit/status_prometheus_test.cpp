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

TEST(StatusPrometheusTest, RunRecordSeriesAndTheLastRun) {
  std::vector<EntryStatus> all = {st("a", EntryState::Ok, 2000000000, 90), st("a", EntryState::Ok, 2000000000, 90),
                                  st("b", EntryState::Ok, 2000000000, 90)};
  all[0].lastSuccess = 1765000000;
  all[0].consecutiveFailures = 4;
  all[1].lastSuccess = 1765000100;
  all[1].reloadOwedSince = 1765000000;
  std::string text = statusPrometheus(all);
  auto has = [&](const std::string& line) { return text.find("\n" + line + "\n") != std::string::npos; };
  EXPECT_TRUE(has("talven_last_success_timestamp_seconds{name=\"a\"} 1765000100"));
  EXPECT_TRUE(has("talven_last_success_timestamp_seconds{name=\"b\"} 0"));
  EXPECT_TRUE(has("talven_consecutive_failures{name=\"a\"} 4"));
  EXPECT_TRUE(has("talven_reload_owed{name=\"a\"} 1"));
  EXPECT_TRUE(has("talven_reload_owed{name=\"b\"} 0"));
  // No run yet: declared, no sample.
  EXPECT_TRUE(has("# TYPE talven_last_run_ok gauge"));
  EXPECT_EQ(text.find("talven_last_run_ok 0"), std::string::npos);
  text = statusPrometheus(all, LastRun{true, 1765000200, false});
  EXPECT_TRUE(has("talven_last_run_timestamp_seconds 1765000200"));
  EXPECT_TRUE(text.size() > 0 && text.substr(text.size() - 21) == "talven_last_run_ok 0\n");
  for (const char* metric : {"talven_last_success_timestamp_seconds", "talven_consecutive_failures",
                             "talven_reload_owed", "talven_last_run_timestamp_seconds", "talven_last_run_ok"}) {
    EXPECT_TRUE(has(std::string("# TYPE ") + metric + " gauge")) << metric;
    EXPECT_NE(text.find(std::string("# HELP ") + metric + " "), std::string::npos) << metric;
  }
}

TEST(StatusPrometheusTest, LabelValuesEscapedAndValidUtf8) {
  std::string prom = statusPrometheus({st("a\\\"\n\tb\xff", EntryState::Ok, 2000000000, 5)});
  EXPECT_NE(prom.find("{name=\"a\\\\\\\"\\n\tb\xEF\xBF\xBD\"} 1\n"), std::string::npos) << prom;
}

}  // namespace
