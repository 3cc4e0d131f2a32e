#include "json/json_bind.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

JsonShape scanJsonShape(std::string_view text) {
  JsonShape shape;
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++shape.marks;
      // Deeper than the bound is all a caller needs to know.
      if (++depth > kJsonMaxDepth) return shape.depth = depth, shape;
      shape.depth = std::max(shape.depth, depth);
    } else if (c == ']' || c == '}') {
      ++shape.marks;
      if (depth > 0) --depth;
    } else if (c == ',' || c == ':') {
      ++shape.marks;
    }
  }
  return shape;
}

Err checkJsonDepth(std::string_view text) {
  if (scanJsonShape(text).depth <= kJsonMaxDepth) return Err::ok();
  return Err::of("json: nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
}

Err jsonKindError(const std::string& what, const JsonTarget& t, bool atTop) {
  std::string where = atTop || t.name.empty() ? "value" : "field " + t.name;
  std::string type;
  switch (t.kind) {
    case JsonKind::String: type = "string"; break;
    case JsonKind::Int64: type = "int64"; break;
    case JsonKind::Strings: type = "[]string"; break;
    default: type = t.type;
  }
  return Err::of("json: cannot unmarshal " + what + " into " + where + " of type " + type);
}

void applyJsonNull(const JsonTarget& t, bool listItem) {
  switch (t.kind) {
    case JsonKind::Strings:
    case JsonKind::Records:
      if (t.strs) t.strs->clear();
      if (t.clear) t.clear();
      break;
    case JsonKind::Record:
      if (listItem) t.record();
      break;
    default:
      break;
  }
}

namespace {

using json = nlohmann::json;

const JsonTarget kSkipTarget{};

// `key` equals the lower-case `name` ignoring ASCII letter case.
bool keyMatches(std::string_view key, const std::string& name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (asciiLower(key[i]) != name[i]) return false;
  return true;
}

// One open array or object whose content goes somewhere; content that goes
// nowhere is only counted (Binder::skipped_).
struct Frame {
  bool isArray = false;
  JsonFields fields;                 // object: the record's table
  const JsonTarget* member = nullptr;  // object: the field of the last key
                                       // (in `fields`), or none
  JsonTarget items;                  // array: target of every item
};

std::string quoteByte(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) {
    if (c == '\'') return "'\\''";
    return std::string("'") + static_cast<char>(c) + "'";
  }
  return std::string("'\\x") + lowerHexDigit(c >> 4) + lowerHexDigit(c) + "'";
}

class Binder : public nlohmann::json_sax<json> {
 public:
  Binder(std::string_view text, const JsonTarget& top) : text_(text), top_(top) {}

  JsonDecode result;

  bool null() override {
    const JsonTarget& t = take();  // sets itemOfList_
    applyJsonNull(t, itemOfList_);
    if (atTop_) result.topNull = true;
    return done();
  }
  bool boolean(bool) override { return scalar("bool"); }
  bool number_integer(number_integer_t v) override { return integer(v, true, ""); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return integer(0, false, std::to_string(v));
    return integer(static_cast<int64_t>(v), true, "");
  }
  bool number_float(number_float_t, const string_t& raw) override {
    return integer(0, false, raw);
  }
  bool string(string_t& s) override {
    const JsonTarget& t = take();
    if (t.kind == JsonKind::String) {
      if (t.str) *t.str = std::move(s);  // the reader clears it for the next token
      if (t.seen) *t.seen = true;
    } else if (t.kind != JsonKind::Skip) {
      typeError("string", t);
    }
    return done();
  }
  bool binary(binary_t&) override { return scalar("binary"); }

  bool start_object(std::size_t) override {
    const JsonTarget& t = take();
    if (overBudget_) return false;
    if (t.kind != JsonKind::Record) return skip("object", t);
    Frame f;
    f.fields = t.record();
    stack_.push_back(std::move(f));
    return true;
  }
  bool key(string_t& k) override {
    if (skipped_) return true;
    Frame& f = stack_.back();
    f.member = nullptr;
    for (const JsonField& field : f.fields)
      if (keyMatches(k, field.name)) f.member = &field.target;
    return true;
  }
  bool end_object() override { return close(); }

  bool start_array(std::size_t) override {
    const JsonTarget& t = take();
    if (overBudget_) return false;
    if (t.kind != JsonKind::Strings && t.kind != JsonKind::Records) return skip("array", t);
    Frame f;
    f.isArray = true;
    if (t.kind == JsonKind::Strings) {
      t.strs->clear();
      f.items = t;
    } else if (t.kind == JsonKind::Records) {
      t.clear();
      f.items.kind = JsonKind::Record;
      f.items.record = t.record;
      f.items.budget = t.budget;
      f.items.name = t.name;
      f.items.type = t.type.substr(t.type.rfind(']') + 1);
    }
    stack_.push_back(std::move(f));
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t pos, const std::string& token,
                   const nlohmann::detail::exception& ex) override {
    overflowed_ = ex.id == 406;
    result.err = Err::of(syntaxText(pos, token, ex));
    return false;
  }

  // The parse stopped at a number too large for a double.
  bool overflowed() const { return overflowed_; }

 private:
  // The target of the value that starts now, valid until the next frame
  // opens (never copied: a reply may hold millions of values); a string
  // list hands out its items one by one.
  const JsonTarget& take() {
    atTop_ = stack_.empty() && skipped_ == 0;
    itemOfList_ = false;
    if (atTop_) return top_;
    if (skipped_) return kSkipTarget;
    Frame& f = stack_.back();
    if (!f.isArray) return f.member ? *f.member : kSkipTarget;
    itemOfList_ = true;
    if (f.items.budget && !spend(*f.items.budget)) return kSkipTarget;
    if (f.items.kind == JsonKind::Strings) {
      f.items.strs->emplace_back();
      item_.kind = JsonKind::String;
      item_.str = &f.items.strs->back();
      item_.name = f.items.name;
      return item_;
    }
    return f.items;
  }

  bool scalar(const char* what) {
    const JsonTarget& t = take();
    if (t.kind != JsonKind::Skip) typeError(what, t);
    return done();
  }

  bool integer(int64_t v, bool fits, const std::string& raw) {
    const JsonTarget& t = take();
    if (t.kind == JsonKind::Int64 && fits) {
      *t.num = v;
    } else if (t.kind == JsonKind::Int64) {
      typeError("number " + raw, t);
    } else if (t.kind != JsonKind::Skip) {
      typeError("number", t);
    }
    return done();
  }

  // An array or object that fills nothing: a type error unless it was to
  // be skipped anyway.
  bool skip(const char* what, const JsonTarget& t) {
    if (t.kind != JsonKind::Skip) typeError(what, t);
    ++skipped_;
    return true;
  }

  bool close() {
    if (skipped_) --skipped_;
    else stack_.pop_back();
    return done();
  }

  bool done() {
    if (stack_.empty() && skipped_ == 0) topDone_ = true;
    return !overBudget_;
  }

  // One more item of a bounded list; past the bound, its error ends the read.
  bool spend(JsonBudget& b) {
    if (b.left > 0) return --b.left, true;
    result.err = Err::of("json: " + b.overText);
    overBudget_ = true;
    return false;
  }

  void typeError(const std::string& what, const JsonTarget& t) {
    if (result.err) return;
    result.err = jsonKindError(what, t, atTop_);
  }

  std::string syntaxText(std::size_t pos, const std::string& token,
                         const nlohmann::detail::exception& ex) const {
    if (ex.id == 406) return "json: number " + token + " out of range";
    if (pos > text_.size() || pos == 0) return "unexpected end of JSON input";
    unsigned char c = static_cast<unsigned char>(text_[pos - 1]);
    if (topDone_) return "invalid character " + quoteByte(c) + " after top-level value";
    if (!sawValue()) return "invalid character " + quoteByte(c) + " looking for beginning of value";
    std::string what = ex.what();
    size_t s = what.find("invalid string: ");
    if (s != std::string::npos) {
      std::string detail = what.substr(s + 16);
      detail = detail.substr(0, detail.find("; last read"));
      return "invalid string at input byte " + std::to_string(pos - 1) + ": " + detail;
    }
    return "invalid character " + quoteByte(c) + " at input byte " + std::to_string(pos - 1);
  }

  bool sawValue() const { return !stack_.empty() || skipped_ || topDone_; }

  std::string_view text_;
  JsonTarget top_;
  std::vector<Frame> stack_;
  JsonTarget item_;  // the string list's item take() handed out last
  size_t skipped_ = 0;  // open arrays and objects inside skipped content
  bool atTop_ = false;
  bool itemOfList_ = false;
  bool topDone_ = false;
  bool overflowed_ = false;
  bool overBudget_ = false;
};

// Whether the number token `s` is beyond a double's range. A plain
// integer or decimal is judged by its count of integer digits, so a
// number of megabytes is never converted; anything else (an exponent, a
// malformed token) as strtod reads it.
bool overflowsDouble(std::string_view s) {
  std::string_view digits = s.substr(s[0] == '-' ? 1 : 0);
  size_t whole = 0;
  while (whole < digits.size() && digits[whole] >= '0' && digits[whole] <= '9') ++whole;
  bool plain = whole > 0 && digits[0] != '0' && digits.find_first_of("eE+-", whole) == std::string_view::npos;
  if (plain && whole <= 308) return false;
  if (plain && whole >= 310) return true;
  return !std::isfinite(std::strtod(std::string(s).c_str(), nullptr));
}

// The reader refuses numbers beyond the range of a double, even in members
// we skip, yet a details file carries key moduli as plain integers hundreds
// of digits long. Such numbers are replaced by the largest finite double in
// a copy of the text, made only when some number needs it. `keepPositions`
// pads each replacement with spaces so every byte stays where it was, for
// error texts that name positions; otherwise only well-formed numbers are
// replaced and not padded, so a number of megabytes leaves a copy (and
// spaces for the reader to walk) of a few bytes.
bool tameHugeNumbers(std::string_view text, std::string* out, bool keepPositions) {
  bool tamed = false;
  bool inString = false;
  size_t copied = 0;  // text before this is in *out
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = i;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                 text[end] == '+' || text[end] == '.' || text[end] == 'e' || text[end] == 'E'))
      ++end;
    size_t length = end - i;
    std::string_view token = text.substr(i, length);
    bool integral = false;
    if ((keepPositions || isJsonNumber(token, &integral)) && overflowsDouble(token)) {
      std::string stand = text[i] == '-' ? "-1e308" : "1e308";
      if (stand.size() <= length) {
        if (!tamed) out->clear();
        tamed = true;
        if (keepPositions) stand.append(length - stand.size(), ' ');
        out->append(text.substr(copied, i - copied)).append(stand);
        copied = end;
      }
    }
    i = end - 1;
  }
  if (tamed) out->append(text.substr(copied));
  return tamed;
}

JsonDecode parseJson(std::string_view text, const JsonTarget& top, bool* overflowed) {
  Binder b(text, top);
  bool ok = json::sax_parse(text, &b, json::input_format_t::json, true, false);
  if (overflowed) *overflowed = !ok && b.overflowed();
  b.result.syntaxOk = ok;
  if (!ok) b.result.topNull = false;
  return b.result;
}

}  // namespace

JsonDecode decodeJson(std::string_view text, const JsonTarget& top) {
  // The reader would skip a byte order mark; a JSON text may not start with one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    JsonDecode d;
    d.err = Err::of("invalid character '\\xef' looking for beginning of value");
    return d;
  }
  if (Err deep = checkJsonDepth(text)) {
    JsonDecode d;
    d.err = deep;
    return d;
  }
  // Well-formed huge numbers are tamed before the one read. Where the copy
  // then fails its syntax, the error may sit by a replaced number and name
  // other bytes: the text is read as sent, and tamed in place only once
  // the reader stops at such a number.
  std::string tamed;
  if (tameHugeNumbers(text, &tamed, false)) {
    JsonDecode d = parseJson(tamed, top, nullptr);
    if (d.syntaxOk) return d;
  }
  bool overflowed = false;
  JsonDecode d = parseJson(text, top, &overflowed);
  if (!overflowed || !tameHugeNumbers(text, &tamed, true)) return d;
  return parseJson(tamed, top, nullptr);
}

bool isJsonNumber(std::string_view s, bool* integral) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && s[i] == '-') ++i;
  if (i < n && s[i] == '0') {
    ++i;
  } else if (i >= n || s[i] < '1' || s[i] > '9' || !digits()) {
    return false;
  }
  *integral = true;
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
    *integral = false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
    *integral = false;
  }
  return i == n;
}
