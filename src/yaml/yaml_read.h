// Reading the configuration file's YAML: libfyaml builds and resolves the
// document, our own walk applies the rules for nulls, "!!binary" and the
// shape of each key. Files of the everyday shape skip the document.
#pragma once

#include "base/error.h"
#include "models.h"

#include <string_view>

// Parses `text` into `out` (which starts empty) by the reading rules: keys
// match exactly, unknown keys are ignored, repeated keys fail, null fields
// stay empty, null items of `domains` are dropped, aliases and merge keys
// resolve, invalid UTF-8 fails. The error text is the reader's description.
// A file of the everyday shape is read from the event stream
// (yaml_stream.h), anything else as a whole document.
Err parseConfigYaml(std::string_view text, ClientConfig* out);

// parseConfigYaml() always through the whole document: the reference the
// event-stream reader is tested against. Same results for every text.
Err parseConfigYamlDocument(std::string_view text, ClientConfig* out);
