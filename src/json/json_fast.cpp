#include "json/json_fast.h"

#include "base/text.h"
#include "json/json_bind.h"
#include "json/json_check.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <string>
#include <utility>

namespace {

namespace od = simdjson::ondemand;

// Texts nested deeper than this are declined before they are read, which
// also keeps the recursion here bounded.
constexpr int kMaxDepth = kJsonMaxDepth;

// The parser hands out a scalar's bytes up to the next token, spaces
// included (JSON's white space is kAsciiSpace).
std::string_view scalarToken(od::value& v) { return trimEnd(v.raw_json_token()); }

// `key` equals the lower-case `name` ignoring ASCII letter case.
bool keyMatches(std::string_view key, const std::string& name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (asciiLower(key[i]) != name[i]) return false;
  return true;
}

// A \u escape of a UTF-16 surrogate, paired or not. In a well-formed text
// every backslash starts an escape inside a string, so a plain scan finds
// them; in any other text the parser fails anyway.
bool hasSurrogateEscape(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end && (p = static_cast<const char*>(std::memchr(p, '\\', end - p)))) {
    if (end - p >= 6 && p[1] == 'u' && hexDigitValue(p[2]) == 0xd && hexDigitValue(p[3]) >= 8)
      return true;
    p += 2;
  }
  return false;
}

// A string without escapes or control bytes is its own value: taken from
// the text as it stands, not unescaped into the parser's buffer, which for
// a value of megabytes would be one more copy of it. The text's UTF-8 was
// checked when it was indexed. The value is still consumed: the parser
// checks what follows a value it hands out, not one it skips.
bool plainString(od::value& v, std::string_view raw, std::string_view* out) {
  if (raw.size() < 2 || raw.back() != '"') return false;
  std::string_view inner = raw.substr(1, raw.size() - 2);
  for (char c : inner)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  od::raw_json_string consumed;
  if (v.get_raw_json_string().get(consumed)) return false;
  *out = inner;
  return true;
}

const JsonTarget kSkip{};

bool walkValue(od::value v, const JsonTarget& t, bool item, int depth);

bool walkObject(od::object obj, const JsonTarget& t, int depth) {
  if (depth >= kMaxDepth) return false;
  JsonFields fields;
  if (t.kind == JsonKind::Record) {
    fields = t.record();
  } else if (t.kind != JsonKind::Skip) {
    return false;
  }
  for (auto member : obj) {
    od::field f;
    std::string_view key;
    if (std::move(member).get(f) || f.unescaped_key().get(key)) return false;
    const JsonTarget* next = &kSkip;
    for (const JsonField& field : fields)
      if (keyMatches(key, field.name)) next = &field.target;
    if (!walkValue(f.value(), *next, false, depth + 1)) return false;
  }
  return true;
}

// A string list's item: a string, or null for an empty one.
bool walkStringItem(od::value v, std::string* out) {
  std::string_view raw = scalarToken(v);
  if (raw == "null") return true;
  std::string_view s;
  if (raw.empty() || raw[0] != '"' || (!plainString(v, raw, &s) && v.get_string().get(s))) return false;
  out->assign(s);
  return true;
}

bool walkArray(od::array arr, const JsonTarget& t, int depth) {
  if (depth >= kMaxDepth) return false;
  JsonTarget record;
  if (t.kind == JsonKind::Strings) {
    t.strs->clear();
  } else if (t.kind == JsonKind::Records) {
    t.clear();
    record.kind = JsonKind::Record;
    record.record = t.record;
  } else if (t.kind != JsonKind::Skip) {
    return false;
  }
  for (auto element : arr) {
    od::value v;
    if (std::move(element).get(v)) return false;
    // Past the bound the full reader writes the error.
    if (t.budget && t.budget->left-- == 0) return false;
    if (t.kind == JsonKind::Strings) {
      t.strs->emplace_back();
      if (!walkStringItem(v, &t.strs->back())) return false;
    } else if (!walkValue(v, record, true, depth + 1)) {
      return false;
    }
  }
  return true;
}

bool walkValue(od::value v, const JsonTarget& t, bool item, int depth) {
  std::string_view raw = scalarToken(v);
  if (raw.empty()) return false;
  switch (raw[0]) {
    case '{': {
      od::object obj;
      return !v.get_object().get(obj) && walkObject(obj, t, depth);
    }
    case '[': {
      od::array arr;
      return !v.get_array().get(arr) && walkArray(arr, t, depth);
    }
    case '"': {
      std::string_view s;
      if (!plainString(v, raw, &s) && v.get_string().get(s)) return false;
      if (t.kind == JsonKind::String) {
        if (t.str) t.str->assign(s);
        if (t.seen) *t.seen = true;
        return true;
      }
      return t.kind == JsonKind::Skip;
    }
    case 'n':
      if (raw != "null") return false;
      applyJsonNull(t, item);
      return true;
    case 't':
    case 'f':
      return (raw == "true" || raw == "false") && t.kind == JsonKind::Skip;
    default: {
      bool integral = false;
      if (!isJsonNumber(raw, &integral)) return false;
      if (t.kind == JsonKind::Skip) return true;
      if (t.kind != JsonKind::Int64 || !integral) return false;
      int64_t n = 0;
      auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
      if (ec != std::errc() || end != raw.data() + raw.size()) return false;
      *t.num = n;
      return true;
    }
  }
}

// One parser and one padded copy of the text, kept for the run: the
// replies are read one after another, each a few kilobytes.
struct Reader {
  od::parser parser;
  std::string padded;
};

Reader& reader() {
  static thread_local Reader r;
  return r;
}

// Texts with more marks than this go to decodeJson, which streams: the
// parser here indexes every token at four bytes each. Long strings and
// numbers index cheaply and are read here.
constexpr size_t kFastMaxMarks = 256u << 10;

// The parser's buffers grow to several times the largest text read; one
// past this size (the run record of a long list) is read and let go.
constexpr size_t kKeepBuffersUpTo = 64 * 1024;

bool readValue(Reader& r, std::string_view text, size_t readable, char first, const JsonTarget& top) {
  od::document doc;
  if (readable >= text.size() + simdjson::SIMDJSON_PADDING) {
    // The caller's buffer has room past the text: no copy of it.
    if (r.parser.iterate(text.data(), text.size(), readable).get(doc)) return false;
  } else {
    r.padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    r.padded.assign(text);
    r.padded.append(simdjson::SIMDJSON_PADDING, '\0');
    if (r.parser.iterate(r.padded.data(), text.size(), r.padded.size()).get(doc)) return false;
  }
  bool ok;
  if (first == '{') {
    od::object obj;
    ok = !doc.get_object().get(obj) && walkObject(obj, top, 0);
  } else {
    od::array arr;
    ok = !doc.get_array().get(arr) && walkArray(arr, top, 0);
  }
  // Exactly one value: nothing may follow it.
  const char* rest = nullptr;
  return ok && doc.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

bool decodeJsonFast(std::string_view text, const JsonTarget& top, JsonDecode* out, size_t readable) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || hasSurrogateEscape(text)) return false;
  JsonShape shape = scanJsonShape(text);
  if (shape.depth > kJsonMaxDepth) return false;
  std::string_view body = trim(text);
  if (body == "null") {
    applyJsonNull(top, false);
    *out = JsonDecode{Err::ok(), true, true};
    return true;
  }
  if (body.empty() || (body[0] != '{' && body[0] != '[')) return false;

  // A top value of the wrong kind is the first and only type error: the
  // rest is checked, not read, whatever it holds.
  bool wrongTop = top.kind != JsonKind::Skip &&
                  (body[0] == '{' ? top.kind != JsonKind::Record
                                  : top.kind != JsonKind::Strings && top.kind != JsonKind::Records);
  if (wrongTop) {
    // Only the syntax is left to know, and the parser here does not check
    // all of what it skips: a strict plain check, which needs no index.
    if (!isPlainWellFormedJson(text)) return false;
    *out = JsonDecode{jsonKindError(body[0] == '{' ? "object" : "array", top, true), true, false};
    return true;
  }
  if (shape.marks > kFastMaxMarks) return false;
  Reader& r = reader();
  bool ok = readValue(r, text, readable, body[0], top);
  if (text.size() > kKeepBuffersUpTo) {
    r.parser = od::parser();
    r.padded = std::string();
  }
  if (!ok) return false;
  *out = JsonDecode{Err::ok(), true, false};
  return true;
}
