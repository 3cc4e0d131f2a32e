#include "status/status_json.h"

#include "status_entries.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusJsonTest, MembersInOrderNullsWhenUnknown) {
  std::vector<EntryStatus> all = {st("a\\\"\n\tb\xff", EntryState::Ok, 2000000000, 5),
                                  st("gone", EntryState::Missing, 0, 0)};
  all[1].keyMatches = KeyMatch::Unknown;
  all[1].detail = "no certfile /x";
  EXPECT_EQ(statusJson(all),
            "[\n"
            "  {\n"
            "    \"name\": \"a\\\\\\\"\\n\\tb\xEF\xBF\xBD\",\n"
            "    \"state\": \"ok\",\n"
            "    \"not_after\": \"2033-05-18T03:33:20Z\",\n"
            "    \"days_left\": 5,\n"
            "    \"key_matches\": true,\n"
            "    \"detail\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"gone\",\n"
            "    \"state\": \"missing\",\n"
            "    \"not_after\": null,\n"
            "    \"days_left\": null,\n"
            "    \"key_matches\": null,\n"
            "    \"detail\": \"no certfile /x\"\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(statusJson({}), "[]\n");
}

}  // namespace
