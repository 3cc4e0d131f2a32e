// The layout is fixed, so it is produced by hand; the work is in choosing
// how each text stands: plain when it reads back as the same text,
// double-quoted otherwise, "!!binary" when it is not UTF-8.
#include "yaml/yaml_write.h"

#include "base/encoding.h"
#include "base/text.h"
#include "yaml/yaml_read.h"
#include "yaml/yaml_unknown.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Plain texts that some YAML reader (1.1 or 1.2 rules) resolves to a value
// other than a string. Broad on purpose: quoting one text too many costs
// nothing, reading a path back as a number does. Each pattern is matched by
// hand, left to right without backtracking (each is unambiguous that way) and
// without recursion, so a text of any length is checked in one pass.

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool at(std::string_view s, size_t i, char c) { return i < s.size() && s[i] == c; }

std::string_view withoutSign(std::string_view s) {
  return !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
}

// s[i..] is non-empty and every byte passes `ok`.
template <typename Ok>
bool restIs(std::string_view s, size_t i, Ok ok) {
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!ok(s[i])) return false;
  return true;
}

bool isWord(std::string_view s) {
  for (std::string_view w : {"~", "null", "Null", "NULL", "y", "Y", "yes", "Yes", "YES", "n",
                             "N", "no", "No", "NO", "true", "True", "TRUE", "false", "False",
                             "FALSE", "on", "On", "ON", "off", "Off", "OFF", "<<", "="}) {
    if (s == w) return true;
  }
  return false;
}

// 0b101, 0o17, 017, 0x1F, each with an optional sign and underscores.
bool isPrefixedInt(std::string_view s) {
  s = withoutSign(s);
  if (s.size() < 2 || s[0] != '0') return false;
  char k = s[1];
  if (k == 'b' || k == 'B')
    return restIs(s, 2, [](char c) { return c == '0' || c == '1' || c == '_'; });
  if (k == 'x' || k == 'X')
    return restIs(s, 2, [](char c) {
      return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_';
    });
  size_t from = k == 'o' || k == 'O' ? 2 : 1;
  return restIs(s, from, [](char c) { return (c >= '0' && c <= '7') || c == '_'; });
}

// [0-9][0-9_]* from s[*i]; *i moves past it.
bool digitRun(std::string_view s, size_t* i) {
  if (*i >= s.size() || !isAsciiDigit(s[*i])) return false;
  for (++*i; *i < s.size() && (isAsciiDigit(s[*i]) || s[*i] == '_');) ++*i;
  return true;
}

// As many (:[0-5]?[0-9]) parts as follow s[*i]; *i moves past them. Two
// digits are taken whenever two follow: a digit can never come next.
size_t sexagesimalParts(std::string_view s, size_t* i) {
  size_t n = 0;
  while (at(s, *i, ':') && *i + 1 < s.size() && isAsciiDigit(s[*i + 1])) {
    size_t j = *i + 2;
    if (j < s.size() && isAsciiDigit(s[j])) {
      if (s[*i + 1] > '5') break;
      ++j;
    }
    *i = j;
    ++n;
  }
  return n;
}

// [eE][-+]?[0-9]+ and nothing after it.
bool isExponent(std::string_view s) {
  if (s.empty() || (s[0] != 'e' && s[0] != 'E')) return false;
  size_t i = at(s, 1, '-') || at(s, 1, '+') ? 2 : 1;
  return restIs(s, i, isAsciiDigit);
}

// 12, 1_000, 1:20, 1:20.5, 1e3, 1.5, .5, 1.5e-3, 1.2.3, "." (all signed).
bool isNumber(std::string_view s) {
  s = withoutSign(s);
  size_t i = 0;
  if (digitRun(s, &i)) {
    size_t parts = sexagesimalParts(s, &i);
    if (i == s.size()) return true;                 // 12, 1:20
    if (parts == 0 && isExponent(s.substr(i))) return true;  // 1e3
    if (s[i] != '.') return false;
    if (parts > 0) return restIs(s, i + 1, [](char c) { return isAsciiDigit(c) || c == '_'; }) ||
                          i + 1 == s.size();        // 1:20.5, 1:20.
  } else if (!at(s, 0, '.')) {
    return false;
  }
  // [0-9_.]* after the point, then an optional exponent.
  for (++i; i < s.size() && (isAsciiDigit(s[i]) || s[i] == '_' || s[i] == '.');) ++i;
  return i == s.size() || isExponent(s.substr(i));
}

bool isInfOrNan(std::string_view s) {
  std::string_view u = withoutSign(s);
  if (u == ".inf" || u == ".Inf" || u == ".INF") return true;
  return s == ".nan" || s == ".NaN" || s == ".NAN";
}

// Between `min` and `max` digits from s[*i]; *i moves past them.
bool digits(std::string_view s, size_t* i, size_t min, size_t max) {
  size_t n = 0;
  while (n < max && *i < s.size() && isAsciiDigit(s[*i])) ++*i, ++n;
  return n >= min;
}

// 2001-12-14, 2001-12-14t21:59:43.10-05:00, 2001-12-14 21:59:43.10 Z.
bool isTimestamp(std::string_view s) {
  size_t i = 0;
  if (!digits(s, &i, 4, 4) || !at(s, i++, '-') || !digits(s, &i, 1, 2) || !at(s, i++, '-') ||
      !digits(s, &i, 1, 2))
    return false;
  if (i == s.size()) return true;
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (isBlank(s[i])) {
    while (i < s.size() && isBlank(s[i])) ++i;
  } else {
    return false;
  }
  if (!digits(s, &i, 1, 2) || !at(s, i++, ':') || !digits(s, &i, 2, 2) || !at(s, i++, ':') ||
      !digits(s, &i, 2, 2))
    return false;
  if (at(s, i, '.'))
    for (++i; i < s.size() && isAsciiDigit(s[i]);) ++i;
  if (i == s.size()) return true;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (at(s, i, 'Z')) return i + 1 == s.size();
  if (!at(s, i, '-') && !at(s, i, '+')) return false;
  ++i;
  if (!digits(s, &i, 1, 2)) return false;
  if (i == s.size()) return true;
  return at(s, i++, ':') && digits(s, &i, 2, 2) && i == s.size();
}

// Characters that cannot appear raw in either a plain or a quoted text:
// controls, DEL, the C1 block (NEL included), the Unicode line and paragraph
// separators, the byte order mark and the two non-characters YAML excludes.
bool mustEscape(uint32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

bool hasUnsafeCharacter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (mustEscape(nextCodePoint(s, &i))) return true;
  }
  return false;
}

// The plain-scalar syntax rules of a block mapping value.
bool breaksPlainSyntax(std::string_view s) {
  constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (kIndicators.find(s.front()) != std::string_view::npos) return true;
  if (blank(s.front()) || blank(s.back()) || s.back() == ':') return true;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == ':' && blank(s[i + 1])) return true;  // would start a mapping
    if (blank(s[i]) && s[i + 1] == '#') return true;  // would start a comment
  }
  return hasUnsafeCharacter(s);
}

// The final word: the text stands plain only if our own reader gives it back.
bool readsBackPlain(std::string_view s) {
  ClientConfig cfg;
  std::string doc = "server: " + std::string(s) + "\n";
  return !parseConfigYaml(doc, &cfg) && cfg.Server == s;
}

std::string hexEscape(const char* format, uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(cp));
  return buf;
}

std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    uint32_t cp = nextCodePoint(s, &i);
    if (cp == '"') out += "\\\"";
    else if (cp == '\\') out += "\\\\";
    else if (cp == '\n') out += "\\n";
    else if (cp == '\t') out += "\\t";
    else if (mustEscape(cp)) out += hexEscape(cp <= 0x7F ? "\\x%02X" : "\\u%04X", cp);
    else out.append(s.substr(start, i - start));
  }
  return out + "\"";
}

// How a text is written.
enum class Form { Plain, Quoted, Binary };

// The form the rules above give; a Plain text still has to read back as
// itself (see encodeConfigYaml).
Form formOf(std::string_view text) {
  if (text.empty()) return Form::Quoted;
  if (utf8ErrorAt(text) != std::string_view::npos) return Form::Binary;
  if (yamlResolvesToNonText(text) || breaksPlainSyntax(text)) return Form::Quoted;
  return Form::Plain;
}

std::string written(std::string_view text, Form form) {
  switch (form) {
    case Form::Plain: return std::string(text);
    case Form::Quoted: return doubleQuoted(text);
    default: return "!!binary " + base64Encode(text);
  }
}

// One item of an entry's outputs: path and format always, the rest when set.
template <typename Scalar>
void outputItem(const OutputItem& o, Scalar scalar, std::string* out) {
  *out += "          - path: " + scalar(o.Path) + "\n";
  *out += "            format: " + scalar(o.Format) + "\n";
  const std::pair<const char*, const std::string*> optional[] = {
      {"owner", &o.Owner}, {"group", &o.Group}, {"mode", &o.Mode},
      {"passwordfile", &o.PasswordFile}};
  for (const auto& [key, text] : optional)
    if (!text->empty()) *out += "            " + std::string(key) + ": " + scalar(*text) + "\n";
  writeUnknownKeys(o.Unknown, 12, out);
}

// The file's layout, each text written by `scalar`.
template <typename Scalar>
std::string layout(const ClientConfig& cfg, Scalar scalar) {
  std::string out;
  out += "server: " + scalar(cfg.Server) + "\n";
  out += "rsapublickey: " + scalar(cfg.RsaPublicKey) + "\n";
  if (cfg.Domains.empty()) out += "domains: []\n";
  else out += "domains:\n";
  for (const Domain& d : cfg.Domains) {
    out += "    - name: " + scalar(d.Name) + "\n";
    out += "      certfile: " + scalar(d.CertFile) + "\n";
    out += "      keyfile: " + scalar(d.KeyFile) + "\n";
    out += "      infofile: " + scalar(d.InfoFile) + "\n";
    // The optional keys follow the fixed ones and appear only when set, so
    // a file without them is written exactly as before.
    if (!d.Reload.empty()) out += "      reload: " + scalar(d.Reload) + "\n";
    if (!d.Outputs.empty()) out += "      outputs:\n";
    for (const OutputItem& o : d.Outputs) outputItem(o, scalar, &out);
    writeUnknownKeys(d.Unknown, 6, &out);
  }
  if (!cfg.RenewBefore.empty()) out += "renewbefore: " + scalar(cfg.RenewBefore) + "\n";
  if (!cfg.Reload.empty()) out += "reload: " + scalar(cfg.Reload) + "\n";
  if (!cfg.StaleAfter.empty()) out += "staleafter: " + scalar(cfg.StaleAfter) + "\n";
  if (!cfg.Prometheus.empty()) out += "prometheus: " + scalar(cfg.Prometheus) + "\n";
  if (!cfg.RunTimeout.empty()) out += "runtimeout: " + scalar(cfg.RunTimeout) + "\n";
  // Keys the tool does not know come last, as they were written.
  writeUnknownKeys(cfg.Unknown, 0, &out);
  return out;
}

}  // namespace

bool yamlResolvesToNonText(std::string_view s) {
  return isWord(s) || isPrefixedInt(s) || isNumber(s) || isInfOrNan(s) || isTimestamp(s);
}

std::string yamlScalar(std::string_view text) {
  Form form = formOf(text);
  if (form == Form::Plain && !readsBackPlain(text)) form = Form::Quoted;
  return written(text, form);
}

// The safety net is one read of the whole file: when every text comes back
// as written, each plain text read back as itself. Only when one did not
// is each plain text tried alone (as yamlScalar does) to find it; the bytes
// are the same either way.
std::string encodeConfigYaml(const ClientConfig& cfg) {
  bool anyPlain = false;
  std::string out = layout(cfg, [&](std::string_view text) {
    Form form = formOf(text);
    anyPlain = anyPlain || form == Form::Plain;
    return written(text, form);
  });
  if (!anyPlain) return out;
  ClientConfig back;
  if (!parseConfigYaml(out, &back) && back == cfg) return out;
  return layout(cfg, yamlScalar);
}

Err encodeConfigYamlKeeping(const ClientConfig& cfg, std::string* out) {
  if (const UnknownKey* k = firstUnkeptKey(cfg)) {
    return Err::of("cannot keep the key \"" + k->name +
                   "\" in the file: it comes in through an alias or a merge key, its value"
                   " holds an alias, or its text cannot move to another column; write it out"
                   " plainly in place, or remove it");
  }
  *out = encodeConfigYaml(cfg);
  bool unknown = false;
  forEachUnknownKey(cfg, [&](KeyPlace, const UnknownKey&) { unknown = true; });
  if (!unknown) return Err::ok();
  // The file must read back with every unknown key as it was.
  ClientConfig back;
  if (!parseConfigYaml(*out, &back) && sameUnknownKeys(back, cfg)) return Err::ok();
  std::string names;
  forEachUnknownKey(cfg, [&](KeyPlace, const UnknownKey& k) {
    names += (names.empty() ? "\"" : ", \"") + k.name + "\"";
  });
  return Err::of("cannot keep the keys " + names + " in the file as they are written");
}
