/*
 * Turns a JsonValue tree into pretty-printed text. Small builders make the values, and jsonQuote
 * turns strings and member names into literals. A recursive writer puts each element of a
 * container on its own line, indented by depth.
 */
#include "json/json_writer.h"

#include "base/encoding.h"
#include "base/text.h"

namespace {

void write(const JsonValue& v, int indent, int depth, std::string* out) {
  // Padding for this level's children and for its closing bracket: indent 2 at depth 1 gives 4 and
  // 2 spaces, so an array holding 1 at depth 0 becomes "[", "  1", "]" on three lines.
  std::string inner(static_cast<size_t>(indent) * (depth + 1), ' ');
  std::string outer(static_cast<size_t>(indent) * depth, ' ');
  switch (v.kind) {
    case JsonValue::Kind::Null: *out += "null"; return;
    case JsonValue::Kind::Bool: *out += v.boolean ? "true" : "false"; return;
    case JsonValue::Kind::Int: *out += std::to_string(v.integer); return;
    case JsonValue::Kind::String: *out += jsonQuote(v.text); return;
    case JsonValue::Kind::Array:
      if (v.items.empty()) return void(*out += "[]");
      *out += "[\n";
      for (size_t i = 0; i < v.items.size(); ++i) {
        *out += (i ? ",\n" : "") + inner;
        write(v.items[i], indent, depth + 1, out);
      }
      *out += "\n" + outer + "]";
      return;
    case JsonValue::Kind::Object:
      if (v.members.empty()) return void(*out += "{}");
      *out += "{\n";
      for (size_t i = 0; i < v.members.size(); ++i) {
        *out += (i ? ",\n" : "") + inner + jsonQuote(v.members[i].name) + ": ";
        write(v.members[i].value, indent, depth + 1, out);
      }
      *out += "\n" + outer + "}";
      return;
  }
}

}  // namespace

JsonValue jsonNull() { return {}; }

JsonValue jsonBool(bool b) {
  JsonValue v;
  v.kind = JsonValue::Kind::Bool;
  v.boolean = b;
  return v;
}

JsonValue jsonInt(int64_t n) {
  JsonValue v;
  v.kind = JsonValue::Kind::Int;
  v.integer = n;
  return v;
}

JsonValue jsonString(std::string s) {
  JsonValue v;
  v.kind = JsonValue::Kind::String;
  v.text = std::move(s);
  return v;
}

JsonValue jsonArray() {
  JsonValue v;
  v.kind = JsonValue::Kind::Array;
  return v;
}

JsonValue jsonObject() {
  JsonValue v;
  v.kind = JsonValue::Kind::Object;
  return v;
}

std::string jsonQuote(std::string_view s) {
  std::string out = "\"";
  // Invalid UTF-8 is replaced before escaping, so the escapes work on the replaced bytes.
  for (char c : replaceInvalidUtf8(s)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += lowerHexDigit(static_cast<unsigned char>(c) >> 4);
          out += lowerHexDigit(static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string jsonWrite(const JsonValue& v, int indent) {
  std::string out;
  // Depth 0 gives the top value no padding, and nothing follows its last byte.
  write(v, indent, 0, &out);
  return out;
}
