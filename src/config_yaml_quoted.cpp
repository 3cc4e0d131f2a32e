/*
 * Decodes single-quoted YAML source text: doubled quotes become one, line breaks fold, and a test
 * flags four quotes in a row for this decoding.
 */
#include "config_yaml_quoted.h"

#include <vector>

namespace {

bool isWhite(char c) { return c == ' ' || c == '\t'; }

std::string_view trimStart(std::string_view s) {
  while (!s.empty() && isWhite(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && isWhite(s.back())) s.remove_suffix(1);
  return s;
}

// Lines split at LF, CR LF or a lone CR.
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n' && s[i] != '\r') continue;
    out.push_back(s.substr(start, i - start));
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

void appendUnescaped(std::string_view s, std::string* out) {
  for (size_t i = 0; i < s.size(); ++i) {
    *out += s[i];
    // Keeps the first quote of a pair and skips the second: "a''b" gives "a'b", and "''''" gives
    // "''".
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
}

}  // namespace

bool yamlSingleQuotedNeedsUs(std::string_view content) {
  return content.find("''''") != std::string_view::npos;
}

std::string yamlSingleQuoted(std::string_view content) {
  std::vector<std::string_view> ls = lines(content);
  std::string out;
  if (ls.size() == 1) {
    appendUnescaped(content, &out);
    return out;
  }
  // The first line keeps its leading white space and the last its trailing, since those touch the
  // quotes; middle lines are trimmed on both sides.
  appendUnescaped(trimEnd(ls[0]), &out);
  size_t emptyLines = 0;
  for (size_t i = 1; i < ls.size(); ++i) {
    bool last = i + 1 == ls.size();
    std::string_view line = trimStart(ls[i]);
    if (!last) line = trimEnd(line);
    if (line.empty() && !last) {
      ++emptyLines;
      continue;
    }
    // "a\n\nb" splits to "a", "", "b": the empty middle line counts once, so the result is "a\nb";
    // "a\n  b" gives "a b".
    out += emptyLines == 0 ? std::string(" ") : std::string(emptyLines, '\n');
    emptyLines = 0;
    appendUnescaped(line, &out);
  }
  return out;
}
