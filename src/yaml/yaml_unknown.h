// Keys of the configuration file that the tool does not know: the readers
// note their names (UnknownKey in models.h), this takes their source from
// the file, and the writer puts them back as they were written, so that a
// save never drops what it does not understand.
#pragma once

#include "models.h"
#include "yaml/config_keys.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Fills the source of each unknown key of `cfg`, as read from `text` (its
// line breaks line feeds) by either reader, whose pair is written in place
// in its own mapping: from the key to the end of its value and a comment on
// that last line, each line after the first less the key's column, trailing
// blank lines dropped. A key that came in through a merge key or an alias,
// whose value holds an alias (the anchor may not be written back), or whose
// text cannot move to another column unchanged keeps an empty source.
void keepUnknownKeySources(std::string_view text, ClientConfig* cfg);

// Appends each key's source at `indent` columns, one line each plus its
// continuation lines; keys without a source are left out (see
// firstUnkeptKey()).
void writeUnknownKeys(const std::vector<UnknownKey>& keys, size_t indent, std::string* out);

// Calls `visit` with every unknown key of `cfg` and where it stands: the
// top-level ones first, then each entry's, each followed by its items'.
void forEachUnknownKey(const ClientConfig& cfg,
                       const std::function<void(KeyPlace, const UnknownKey&)>& visit);

// Whether `a` and `b` hold the same unknown keys, with the same sources, in
// the same mappings (other fields are not compared).
bool sameUnknownKeys(const ClientConfig& a, const ClientConfig& b);

// The first unknown key of `cfg` without a source, or null.
const UnknownKey* firstUnkeptKey(const ClientConfig& cfg);

// "unknown key "x" in an entry of domains (the nearest known key is "y")".
std::string unknownKeyText(KeyPlace place, std::string_view name);
