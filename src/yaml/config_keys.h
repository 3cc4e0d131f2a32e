// The keys of the configuration file: the one table the readers fill the
// records from and the check compares a file's keys against.
#pragma once

#include "models.h"

#include <string>
#include <string_view>

// Where a key belongs: the top-level mapping, an item of `domains`, or an
// item of an entry's `outputs`.
enum class KeyPlace { Top, Entry, Output };

// One known key. `topText`/`entryText` name the text field the readers fill
// from it; null for a key that is not a text of the records here (a list,
// or a key whose value is read, and checked, where that setting is loaded).
struct ConfigKey {
  KeyPlace place;
  std::string_view name;
  std::string ClientConfig::*topText = nullptr;
  std::string Domain::*entryText = nullptr;
  std::string OutputItem::*outputText = nullptr;
};

// Every known key, in the order the file is written.
extern const ConfigKey kConfigKeys[];
extern const size_t kConfigKeyCount;

// The known key `name` at `place`, or null.
const ConfigKey* findConfigKey(KeyPlace place, std::string_view name);

// The known key at `place` nearest to `name` by edit distance (insertions,
// deletions, substitutions and swaps of neighbours, ASCII case ignored);
// the first in table order among equals. Never null: every place has keys.
const ConfigKey* nearestConfigKey(KeyPlace place, std::string_view name);

// The text fields of the file by key, as the table says: null for a key
// that names none ("domains" included).
std::string* configTextField(ClientConfig* cfg, std::string_view key);
std::string* domainTextField(Domain* d, std::string_view key);
std::string* outputTextField(OutputItem* o, std::string_view key);
