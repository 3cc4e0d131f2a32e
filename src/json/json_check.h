// A plain check that a text is one well-formed JSON value, as both readers
// take it, for texts whose top value is of the wrong kind: one strict pass,
// nothing built, no index of its tokens.
#pragma once

#include <string_view>

// True only when `text` is one well-formed JSON value nested at most
// kJsonMaxDepth deep. Conservative: false also for what it leaves to the
// readers to judge (a byte order mark, a \u escape of a surrogate, a number
// with an exponent or of more than 300 integer digits, which may be beyond
// a double's range).
bool isPlainWellFormedJson(std::string_view text);
