// The layout is fixed, so it is produced by hand; the work is in choosing
// how each text stands: plain when it reads back as the same text,
// double-quoted otherwise, "!!binary" when it is not UTF-8.
#include "config_yaml_write.h"

#include "config_yaml_read.h"
#include "encoding.h"

#include <cstdint>
#include <cstdio>
#include <regex>
#include <vector>

namespace {

// Plain texts that some YAML reader (1.1 or 1.2 rules) resolves to a value
// other than a string. Broad on purpose: quoting one text too many costs
// nothing, reading a path back as a number does.
const std::vector<std::regex>& nonTextPatterns() {
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> p;
    for (const char* re : {
             R"(~|null|Null|NULL)",
             R"(y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE)",
             R"(on|On|ON|off|Off|OFF)",
             R"([-+]?0[bB][01_]+)",                                  // binary
             R"([-+]?0[oO]?[0-7_]+)",                                // octal
             R"([-+]?0[xX][0-9a-fA-F_]+)",                           // hex
             R"([-+]?[0-9][0-9_]*(:[0-5]?[0-9])*)",                  // decimal, 1:20
             R"([-+]?([0-9][0-9_]*)?\.[0-9_.]*([eE][-+]?[0-9]+)?)",  // 1.5, .5
             R"([-+]?[0-9][0-9_]*[eE][-+]?[0-9]+)",                  // 1e3
             R"([-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*)",         // 1:20.5
             R"([-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))",
             R"([0-9]{4}-[0-9]{1,2}-[0-9]{1,2})"
             R"((([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?)"
             R"(([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?)",         // timestamp
             R"(<<|=)",                                              // merge, value
         }) {
      p.emplace_back(re, std::regex::ECMAScript | std::regex::optimize);
    }
    return p;
  }();
  return patterns;
}

bool resolvesToNonText(std::string_view s) {
  for (const std::regex& re : nonTextPatterns()) {
    if (std::regex_match(s.begin(), s.end(), re)) return true;
  }
  return false;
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

}  // namespace

std::string yamlScalar(std::string_view text) {
  if (text.empty()) return "\"\"";
  if (utf8ErrorAt(text) != std::string_view::npos) {
    return "!!binary " + base64Encode(text);
  }
  if (resolvesToNonText(text) || breaksPlainSyntax(text) || !readsBackPlain(text)) {
    return doubleQuoted(text);
  }
  return std::string(text);
}

std::string encodeConfigYaml(const ClientConfig& cfg) {
  std::string out;
  out += "server: " + yamlScalar(cfg.Server) + "\n";
  out += "rsapublickey: " + yamlScalar(cfg.RsaPublicKey) + "\n";
  if (cfg.Domains.empty()) out += "domains: []\n";
  else out += "domains:\n";
  for (const Domain& d : cfg.Domains) {
    out += "    - name: " + yamlScalar(d.Name) + "\n";
    out += "      certfile: " + yamlScalar(d.CertFile) + "\n";
    out += "      keyfile: " + yamlScalar(d.KeyFile) + "\n";
    out += "      infofile: " + yamlScalar(d.InfoFile) + "\n";
    // The optional keys follow the fixed ones and appear only when set, so
    // a file without them is written exactly as before.
    if (!d.Reload.empty()) out += "      reload: " + yamlScalar(d.Reload) + "\n";
  }
  if (!cfg.RenewBefore.empty()) out += "renewbefore: " + yamlScalar(cfg.RenewBefore) + "\n";
  if (!cfg.Reload.empty()) out += "reload: " + yamlScalar(cfg.Reload) + "\n";
  return out;
}
