#include "json/json_check.h"

#include "json/json_bind.h"
#include "json/json_fast.h"
#include "json/json_record_fields.h"

#include <gtest/gtest.h>

// What the check accepts, the full reader must accept too; what it leaves
// to the readers it refuses.
TEST(JsonCheck, AcceptsOnlyWhatTheReadersTake) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {R"( {"a":[1,-0,0.5,"x\"\\\/\b\f\n\r\t\u00e9",true,false,null,{},[]],"b":{"c":""}} )", true},
      {"[\"caf\xc3\xa9 \xe4\xb8\xad\"]", true},
      {"[" + std::string(300, '9') + "." + std::string(1000, '1') + "]", true},
      {"[[[[[[[[[[]]]]]]]]]]", true},
      {"", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1:1}", false},
      {"[1 2]", false},
      {"[01]", false},
      {"[1.]", false},
      {"[-]", false},
      {"[nul]", false},
      {"[truex]", false},
      {"[] []", false},
      {"[\"a\tb\"]", false},
      {"[\"\\x\"]", false},
      {"[\"\\u00g0\"]", false},
      {"[\"\xc3\"]", false},
      {"[\"\xed\xa0\x80\"]", false},
      {"[\"abc]", false},
      {"[1", false},
      // Left to the readers.
      {"[1e5]", false},
      {"[\"\\ud83d\\ude00\"]", false},
      {"[" + std::string(301, '9') + "]", false},
      {std::string(65, '[') + std::string(65, ']'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(isPlainWellFormedJson(c.text), c.ok);
    if (c.ok) {
      EXPECT_TRUE(decodeJson(c.text, JsonTarget{}).syntaxOk);
    }
  }
}

// A reply of millions of small tokens whose top value is of the wrong kind
// is answered by the check, with the full reader's error; broken, it is
// left to the full reader.
TEST(JsonCheck, ManyTokensOfTheWrongKind) {
  std::string many = "[";
  for (int i = 0; i < 300000; ++i) many += "1,";
  many += "{}]";
  Result r;
  JsonDecode fast;
  ASSERT_TRUE(decodeJsonFast(many, resultTarget(&r), &fast));
  EXPECT_EQ(fast.err.text, decodeJson(many, resultTarget(&r)).err.text);
  EXPECT_EQ(fast.err.text, "json: cannot unmarshal array into value of type Result");
  EXPECT_FALSE(decodeJsonFast(many + "]", resultTarget(&r), &fast));
}
