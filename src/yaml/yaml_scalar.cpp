/*
 * Gives a scalar's text by the cheapest route that yields the same value: the source bytes of a
 * plain one-line scalar, the source decoding of a single-quoted text, or else libfyaml's formatted
 * value. The node functions try the plain route first. The event function has no plain route and
 * only checks single quotes.
 */
#include "yaml/yaml_scalar.h"

#include "yaml/yaml_read_quoted.h"

#include <libfyaml.h>

bool yamlPlainOneLine(std::string_view source, fy_node* n, std::string_view* text) {
  if (fy_node_get_style(n) != FYNS_PLAIN) return false;
  // Copies made by alias resolution share the token, so its marks still
  // point into `source`.
  fy_token* t = fy_node_get_scalar_token(n);
  const fy_mark* from = t ? fy_token_start_mark(t) : nullptr;
  const fy_mark* to = t ? fy_token_end_mark(t) : nullptr;
  // Marks out of order or past the end of `source` give false, so the caller uses libfyaml's text
  // instead of slicing out of range.
  if (!from || !to || from->input_pos > to->input_pos || to->input_pos > source.size())
    return false;
  std::string_view span = source.substr(from->input_pos, to->input_pos - from->input_pos);
  // A plain scalar over several lines folds its breaks ("a\n  b" reads "a b"), so its source bytes
  // are not its value.
  if (span.find('\n') != std::string_view::npos) return false;
  *text = span;
  return true;
}

std::string_view yamlScalarView(std::string_view source, fy_node* n, std::deque<std::string>* owned) {
  if (std::string_view plain; yamlPlainOneLine(source, n, &plain)) return plain;
  // A deque does not move its earlier strings when it grows at the end, so views handed out before
  // stay valid.
  return owned->emplace_back(yamlScalarText(source, n));
}

std::string yamlScalarText(std::string_view source, fy_node* n) {
  if (std::string_view plain; yamlPlainOneLine(source, n, &plain)) return std::string(plain);
  std::string own;
  if (fy_node_get_style(n) == FYNS_SINGLE_QUOTED &&
      decodeMisreadSingleQuoted(source, fy_node_get_scalar_token(n), &own))
    return own;
  size_t len = 0;
  const char* s = fy_node_get_scalar(n, &len);
  // A null result from libfyaml becomes an empty text.
  return s ? std::string(s, len) : std::string();
}

std::string yamlEventScalarText(std::string_view source, const fy_event* ev) {
  fy_token* t = ev->scalar.value;
  std::string own;
  if (t && fy_token_scalar_style(t) == FYSS_SINGLE_QUOTED && decodeMisreadSingleQuoted(source, t, &own))
    return own;
  size_t len = 0;
  const char* s = t ? fy_token_get_text(t, &len) : nullptr;
  return s ? std::string(s, len) : std::string();
}
