// Byte-level helpers of the configuration's YAML form: UTF-8 validation and
// the base64 of "!!binary" values. Kept local so the YAML code stands alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Offset of the first byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, surrogates and code points above U+10FFFF are
// ill-formed), or npos when all of `s` is valid.
size_t yamlUtf8ErrorAt(std::string_view s);

// Standard-alphabet base64 with "=" padding, on one line.
std::string yamlBase64Encode(std::string_view in);

// Decodes the text of a "!!binary" value. YAML lets such values carry
// white space (line breaks of a block scalar), which is skipped. Padding is
// optional at the very end; anything else outside the alphabet fails.
bool yamlBase64Decode(std::string_view in, std::string* out);
