#include "status/status_json.h"

#include "status_entries.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusJsonTest, MembersInOrderNullsWhenUnknown) {
  std::vector<EntryStatus> all = {st("a\\\"\n\tb\xff", EntryState::Ok, 2000000000, 5),
                                  st("gone", EntryState::Missing, 0, 0)};
  all[1].keyMatches = KeyMatch::Unknown;
  all[1].detail = "no certfile /x";
  all[0].lastSuccess = 1765000000;
  all[0].lastAttempt = 1765100000;
  all[0].lastFailure = 1765100000;
  all[0].failureReason = "refused \"x\"";
  all[0].consecutiveFailures = 1;
  all[0].reloadOwedSince = 1765200000;
  all[0].weakKey = "EC key on curve secp256k1";
  EXPECT_EQ(statusJson(all),
            "[\n"
            "  {\n"
            "    \"name\": \"a\\\\\\\"\\n\\tb\xEF\xBF\xBD\",\n"
            "    \"state\": \"ok\",\n"
            "    \"not_after\": \"2033-05-18T03:33:20Z\",\n"
            "    \"days_left\": 5,\n"
            "    \"key_matches\": true,\n"
            "    \"detail\": \"\",\n"
            "    \"last_success\": \"2025-12-06T05:46:40Z\",\n"
            "    \"last_attempt\": \"2025-12-07T09:33:20Z\",\n"
            "    \"last_failure\": {\n"
            "      \"time\": \"2025-12-07T09:33:20Z\",\n"
            "      \"reason\": \"refused \\\"x\\\"\"\n"
            "    },\n"
            "    \"consecutive_failures\": 1,\n"
            "    \"reload_owed_since\": \"2025-12-08T13:20:00Z\",\n"
            "    \"weak_key\": \"EC key on curve secp256k1\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"gone\",\n"
            "    \"state\": \"missing\",\n"
            "    \"not_after\": null,\n"
            "    \"days_left\": null,\n"
            "    \"key_matches\": null,\n"
            "    \"detail\": \"no certfile /x\",\n"
            "    \"last_success\": null,\n"
            "    \"last_attempt\": null,\n"
            "    \"last_failure\": null,\n"
            "    \"consecutive_failures\": 0,\n"
            "    \"reload_owed_since\": null,\n"
            "    \"weak_key\": null\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(statusJson({}), "[]\n");
}

}  // namespace
