// The keys a configuration file spells, with their lines, for the check:
// the readers ignore keys they do not know, so a misspelt key is found only
// by looking at the file's own keys.
#pragma once

#include "base/error.h"
#include "yaml/config_keys.h"

#include <string>
#include <string_view>
#include <vector>

// One key as written: where it belongs, its text, its 1-based line, and
// whether its value carries an anchor (a key kept only to hold one).
struct WrittenKey {
  KeyPlace place;
  std::string name;
  int line = 0;
  bool anchoredValue = false;
};

// Every key of the top-level mapping, of each mapping item of `domains` and
// of each mapping item of an entry's `outputs`, in file order; the keys of
// mappings merged in place (`<<: {...}` or `<<: [{...}]`) count for the
// mapping they are merged into. Aliases are not followed: their mappings
// are checked where they are written. Merge keys themselves are left out.
// `text` must read as a configuration (parseConfigYaml succeeded); an error
// only when the YAML reader cannot set up or parse it.
Err writtenKeys(std::string_view text, std::vector<WrittenKey>* out);
