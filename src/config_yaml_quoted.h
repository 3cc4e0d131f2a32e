// Our own reading of single-quoted YAML texts. libfyaml 0.7 misreads one
// with two escaped quotes in a row ('a''''b' gives a''' instead of a''b)
// and leaks memory while doing so, so such texts are decoded from the
// source instead.
#pragma once

#include <string>
#include <string_view>

// True when libfyaml would misread the single-quoted text whose source,
// between the quotes, is `content`.
bool yamlSingleQuotedNeedsUs(std::string_view content);

// The value of a single-quoted text from its source between the quotes:
// '' stands for one quote; a line break with the white space around it
// folds to one space, or to n line feeds when n empty lines follow it.
std::string yamlSingleQuoted(std::string_view content);
