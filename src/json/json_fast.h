// A fast reader for the common case of decodeJson: the same field tables,
// the same rules (names match ignoring ASCII case, the last occurrence wins,
// null keeps a scalar or record and empties a list), on a vectorised parser.
//
// It only answers for texts it reads exactly as decodeJson does: one
// well-formed JSON value, no wrong kind in any field, or a top value of
// the wrong kind (answered with decodeJson's error, targets untouched,
// the rest only checked). On anything else (a syntax error, another type
// error, a byte order mark, a \u escape of a
// surrogate, nesting deeper than kJsonMaxDepth, more tokens than its index
// is kept small for) it declines, and the caller must run decodeJson on
// fresh records, which also writes every error text.
#pragma once

#include "json/json_bind.h"

#include <string_view>

// True when `text` was read: the targets are filled and `*out` holds the
// outcome (syntaxOk, topNull, the top's kind error). False when the fast reader
// declined; the targets may then be partly written. `readable` is how many
// bytes from text.data() may be read (0: text.size()); with 64 or more past
// the text, it is read where it lies rather than from a padded copy.
bool decodeJsonFast(std::string_view text, const JsonTarget& top, JsonDecode* out, size_t readable = 0);
