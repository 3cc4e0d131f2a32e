// A scalar node's text as the configuration reader reads it, for every
// walk over a libfyaml document.
#pragma once

#include <deque>
#include <string>
#include <string_view>

struct fy_event;
struct fy_node;

// When `n` is a plain scalar on one line within `source`, the text it was
// read from: such a scalar reads as exactly its source bytes, and taking
// them spares libfyaml formatting a copy of every key and value.
bool yamlPlainOneLine(std::string_view source, fy_node* n, std::string_view* text);

// The text of scalar `n` read from `source`: libfyaml's own, except for the
// single-quoted texts it misreads, which are decoded from the source.
std::string yamlScalarText(std::string_view source, fy_node* n);
// The same for a scalar event of a parser reading `source`.
std::string yamlEventScalarText(std::string_view source, const fy_event* ev);

// The same text as a view: into `source` for a plain scalar on one line,
// else into a copy kept at the end of *owned, for walks that keep the texts
// of thousands of keys.
std::string_view yamlScalarView(std::string_view source, fy_node* n, std::deque<std::string>* owned);
