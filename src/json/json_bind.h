// Decoding one JSON text straight into records, driven by a table of fields
// per record. The reader streams the text, so members are seen in their
// written order: names match a field ignoring ASCII letter case, the last
// occurrence wins, members without a field are skipped whatever they hold.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct JsonField;
using JsonFields = std::vector<JsonField>;

// What a JSON value may fill. Null leaves a scalar or record as it was and
// empties a list. A value of another kind is a type error: it is skipped,
// decoding goes on, and the first such error is reported at the end.
enum class JsonKind {
  Skip,     // ignored, any value
  String,   // str
  Int64,    // num: an integer without fraction or exponent, in range
  Strings,  // strs: an array of strings (a null item adds "")
  Record,   // record(): the fields of the record to fill
  Records,  // clear(), then record() per array item: appends one item
};

// A bound on the items of one or more lists, shared by their targets:
// past `left` items the read stops with "json: " + overText.
struct JsonBudget {
  size_t left = 0;
  std::string overText;
};

struct JsonTarget {
  JsonKind kind = JsonKind::Skip;
  std::string* str = nullptr;
  bool* seen = nullptr;  // String: set when a string was stored
  int64_t* num = nullptr;
  std::vector<std::string>* strs = nullptr;
  std::function<JsonFields()> record;
  std::function<void()> clear;
  std::shared_ptr<JsonBudget> budget;  // Strings, Records: bounds the items
  std::string name;  // for error texts: the field, e.g. "Result.Code"
  std::string type;  // for error texts: a Record's or Records' type name
};

struct JsonField {
  std::string name;  // lower case
  JsonTarget target;
};

// Outcome of one decode. `syntaxOk` is false when the text is not exactly
// one well-formed JSON value; `topNull` when that value is null.
struct JsonDecode {
  Err err;  // the syntax error, else the first type error
  bool syntaxOk = false;
  bool topNull = false;
};

JsonDecode decodeJson(std::string_view text, const JsonTarget& top);

// The deepest nesting of arrays and objects either reader takes. Records sit
// a few levels down; a reply of nothing but open brackets would otherwise
// cost memory and time per level before its syntax is found wrong.
constexpr int kJsonMaxDepth = 64;

// What one plain scan of a text finds outside its strings, before anything
// is built: the deepest nesting of arrays and objects, and how many
// brackets, braces, commas and colons it holds.
struct JsonShape {
  int depth = 0;
  size_t marks = 0;
};
JsonShape scanJsonShape(std::string_view text);

// The error for a text nested deeper than kJsonMaxDepth; ok otherwise
// (well-formed or not).
Err checkJsonDepth(std::string_view text);

// The error of a value of the wrong kind: `what` ("object", "number 1.5")
// met target `t`, at the top of the text or in a field.
Err jsonKindError(const std::string& what, const JsonTarget& t, bool atTop);

// What a null does to `t`, for every reader that fills these targets: a
// list is emptied; a record stays as it was, but as an item of a list
// (`listItem`) it still adds an empty item; anything else stays as it was.
void applyJsonNull(const JsonTarget& t, bool listItem);

// True when `s` is a number exactly as JSON's grammar has it; *integral
// when it has neither fraction nor exponent. Judged on the text alone, so
// numbers beyond a double's range (the details file's key moduli) are
// checked without being converted.
bool isJsonNumber(std::string_view s, bool* integral);
