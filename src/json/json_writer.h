// A small JSON writer for the documents talven produces (status --json).
// Its bytes are those of the common pretty form: members in the order
// given, `indent` spaces per level, ": " after a name, "," ending a line,
// "[]" and "{}" for empty containers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Int, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;
  std::vector<JsonValue> items;                            // Array
  std::vector<JsonMember> members;  // Object, in order
};

// One member of an object. A struct of its own (not a std::pair) so that
// JsonValue is complete wherever the pair type would be needed.
struct JsonMember {
  std::string name;
  JsonValue value;
};

JsonValue jsonNull();
JsonValue jsonBool(bool b);
JsonValue jsonInt(int64_t n);
JsonValue jsonString(std::string s);
JsonValue jsonArray();
JsonValue jsonObject();

// `s` as a JSON string literal: quote, backslash and the C0 controls
// escaped (\b \f \n \r \t, others as \u00xx in lowercase hex); every other
// byte, DEL and UTF-8 included, as it is. Bytes that are not well-formed
// UTF-8 are written as U+FFFD, so the document is always valid UTF-8.
std::string jsonQuote(std::string_view s);

// The document, without a final line feed.
std::string jsonWrite(const JsonValue& v, int indent);
