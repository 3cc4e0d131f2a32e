// Our own reading of single-quoted YAML texts, a reader-side workaround
// (how the writer quotes is decided in yaml_write.cpp). libfyaml 0.7
// misreads a single-quoted text with two escaped quotes in a row ('a''''b'
// gives a''' instead of a''b) and leaks memory while doing so, so such
// texts are decoded from the source instead.
#pragma once

#include <string>
#include <string_view>

struct fy_token;

// True when `content`, the source of a single-quoted text between its
// quotes, holds two escaped quotes in a row (''''), which libfyaml misreads.
bool libfyamlMisreadsSingleQuoted(std::string_view content);

// The value of a single-quoted text from its source between the quotes:
// '' stands for one quote; a line break with the white space around it
// folds to one space, or to n line feeds when n empty lines follow it.
std::string yamlSingleQuoted(std::string_view content);

// Our decoding of `token`, the scalar token of a single-quoted text read
// from `source`, where libfyaml misreads it: true, with the value in *out.
// False when libfyaml's own text stands.
bool decodeMisreadSingleQuoted(std::string_view source, fy_token* token, std::string* out);
