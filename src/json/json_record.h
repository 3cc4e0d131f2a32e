// Decoding JSON objects into records: member names match field names
// ignoring letter case, the last occurrence wins, null leaves a field as it
// was, other members are ignored. Exactly one JSON value must be present.
// `readable`, where given, is how many bytes from the text's start may be
// read (a buffer's capacity): with room past the text it is read in place.
#pragma once

#include "base/error.h"
#include "models.h"

#include <string_view>
#include <vector>

// The reply envelope. Top level an object or null; Code an integer without
// fraction or exponent in the int64 range; Msg and Data strings. An empty
// body fails with "unexpected end of JSON input".
Err decodeResult(std::string_view body, Result* out, size_t readable = 0);

// The certificate payload: an object with string members fullchain, key,
// info (or null).
Err decodeDomainData(std::string_view text, DomainData* out, size_t readable = 0);

// The server's name list: an array of objects (Name, Email strings; Host an
// array of strings), or null for an empty list.
Err decodeSDomainList(std::string_view text, std::vector<SDomain>* out, size_t readable = 0);

// The details file (CertInfoText in models.h). `present` is false when the
// text is not valid JSON or is null; otherwise it is true and `notAfter`
// holds Info.NotAfter when that member is a string (`hasNotAfter`). Wrong
// kinds elsewhere are ignored.
CertInfoText decodeCertInfo(std::string_view text, Err* err);
