// Byte encodings: strict base64, lowercase hex, query percent-encoding and
// a UTF-8 validity check.
#pragma once

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>

// Standard-alphabet base64 with required "=" padding. Every CR and LF is
// skipped wherever it stands; any other byte outside the alphabet, missing
// or misplaced padding, or anything after the padding fails with
// "illegal base64 data at input byte N" (N zero-based in the input as given).
Err base64Decode(std::string_view in, std::string* out);

// base64Decode() of `*text` into its own buffer, which is cut to the
// decoded length: no second buffer for a large text. On failure `*text`
// holds partly decoded bytes.
Err base64DecodeInPlace(std::string* text);

std::string base64Encode(std::string_view in);

// Lowercase hexadecimal, high half of each byte first.
std::string hexEncode(std::string_view in);

// A query value: RFC 3986 unreserved bytes stay, every other byte becomes
// "%XX" with uppercase hex digits.
std::string percentEncodeQuery(std::string_view in);

// Offset of the first byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, surrogates and code points above U+10FFFF are
// ill-formed), or npos when all of `s` is valid.
size_t utf8ErrorAt(std::string_view s);
bool isValidUtf8(std::string_view s);

// `s` made valid UTF-8: each byte that is not part of a well-formed
// sequence becomes U+FFFD; valid text is returned as it is.
std::string replaceInvalidUtf8(std::string_view s);

// The code point that starts at s[*i], moving *i past it. A byte that does
// not start a well-formed sequence gives U+FFFD and moves one byte on.
uint32_t nextCodePoint(std::string_view s, size_t* i);
