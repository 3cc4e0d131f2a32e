// The writer against the reference library's pretty form: the bytes of
// `status --json` must stay what they were when that library wrote them.
#include "json/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace {

using Ref = nlohmann::ordered_json;

// Every byte below 0x80 (controls, quote, backslash, DEL), UTF-8 of two to
// four bytes, and the C1 block written in UTF-8.
std::string everyKindOfText() {
  std::string s;
  for (int c = 0; c < 0x80; ++c) s += static_cast<char>(c);
  return s + "\xc2\x85\xc2\x9f\xe4\xb8\xad\xf0\x9f\x98\x80";
}

// The same document built twice: with the writer and with the reference.
std::pair<JsonValue, Ref> sample() {
  const std::string texts[] = {"", "plain", everyKindOfText(), "line\nnext"};
  JsonValue doc = jsonArray();
  Ref ref = Ref::array();
  for (const std::string& t : texts) {
    doc.items.push_back(jsonString(t));
    ref.push_back(t);
  }
  const int64_t ints[] = {0, -1, 42, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  for (int64_t n : ints) {
    doc.items.push_back(jsonInt(n));
    ref.push_back(n);
  }
  doc.items.push_back(jsonBool(true));
  ref.push_back(true);
  doc.items.push_back(jsonNull());
  ref.push_back(nullptr);
  doc.items.push_back(jsonArray());
  ref.push_back(Ref::array());
  doc.items.push_back(jsonObject());
  ref.push_back(Ref::object());

  JsonValue o = jsonObject();
  Ref refObject = Ref::object();
  o.members = {{"z", jsonBool(false)}, {"a \"quoted\"\tname", jsonString("v")}, {"nested", jsonArray()}};
  o.members[2].value.items = {jsonInt(1), jsonObject()};
  o.members[2].value.items[1].members = {{"k", jsonNull()}};
  refObject["z"] = false;
  refObject["a \"quoted\"\tname"] = "v";
  refObject["nested"] = Ref::array({1, Ref::object({{"k", nullptr}})});
  doc.items.push_back(o);
  ref.push_back(refObject);
  return {doc, ref};
}

TEST(JsonWriter, SameBytesAsTheReferenceLibrary) {
  auto [doc, ref] = sample();
  for (int indent : {0, 2, 4}) EXPECT_EQ(jsonWrite(doc, indent), ref.dump(indent)) << indent;
  EXPECT_EQ(jsonWrite(jsonArray(), 2), Ref::array().dump(2));
  EXPECT_EQ(jsonWrite(jsonString("x"), 2), Ref("x").dump(2));
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(jsonQuote("a\xff\xe4\xb8z"), "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\"");
  EXPECT_EQ(jsonQuote("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
