/*
 * Decodes a single-quoted YAML scalar from the source text: its content is split into lines,
 * folded, and each doubled quote collapsed to one. decodeMisreadSingleQuoted finds that content
 * through a token's marks and decodes it only when it holds four quotes in a row; otherwise it
 * returns false and leaves `out` untouched.
 */
#include "yaml/yaml_read_quoted.h"

#include "base/text.h"

#include <libfyaml.h>

#include <vector>

namespace {

// The white space around a line break that folding removes.
constexpr std::string_view kBlank = " \t";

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

// Each "''" gives one quote, since the first is copied and the second skipped, so "''''" gives
// "''".
void appendUnescaped(std::string_view s, std::string* out) {
  for (size_t i = 0; i < s.size(); ++i) {
    *out += s[i];
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
}

}  // namespace

bool libfyamlMisreadsSingleQuoted(std::string_view content) {
  return content.find("''''") != std::string_view::npos;
}

std::string yamlSingleQuoted(std::string_view content) {
  std::vector<std::string_view> ls = lines(content);
  std::string out;
  if (ls.size() == 1) {
    appendUnescaped(content, &out);
    return out;
  }
  // A break between two text lines becomes one space; n empty lines become n line feeds. For
  // example, "a \n\n b" gives "a\nb" and "a\n b" gives "a b".
  appendUnescaped(trimEnd(ls[0], kBlank), &out);
  size_t emptyLines = 0;
  for (size_t i = 1; i < ls.size(); ++i) {
    bool last = i + 1 == ls.size();
    std::string_view line = trimStart(ls[i], kBlank);
    // The last line keeps its trailing blanks, which stand before the closing quote.
    if (!last) line = trimEnd(line, kBlank);
    if (line.empty() && !last) {
      ++emptyLines;
      continue;
    }
    out += emptyLines == 0 ? std::string(" ") : std::string(emptyLines, '\n');
    emptyLines = 0;
    appendUnescaped(line, &out);
  }
  return out;
}

// The token's marks span the text without its quotes (copies made by alias
// resolution share the token).
bool decodeMisreadSingleQuoted(std::string_view source, fy_token* token, std::string* out) {
  const fy_mark* from = token ? fy_token_start_mark(token) : nullptr;
  const fy_mark* to = token ? fy_token_end_mark(token) : nullptr;
  // The content must lie inside `source`, with a quote just before it and one at its end.
  if (!from || !to || from->input_pos < 1 || from->input_pos > to->input_pos ||
      to->input_pos >= source.size() || source[from->input_pos - 1] != '\'' ||
      source[to->input_pos] != '\'')
    return false;
  std::string_view content = source.substr(from->input_pos, to->input_pos - from->input_pos);
  if (!libfyamlMisreadsSingleQuoted(content)) return false;
  *out = yamlSingleQuoted(content);
  return true;
}
