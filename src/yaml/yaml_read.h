// Reading the configuration file's YAML: libfyaml builds and resolves the
// document, our own walk applies the rules for nulls, "!!binary" and the
// shape of each key. Files of the everyday shape skip the document.
#pragma once

#include "base/error.h"
#include "models.h"

#include <cstddef>
#include <string_view>

// The largest file read as a whole document. libfyaml's document of a
// file takes about 0.3 s and 60 MB per MiB; larger files are read only from
// the event stream, which takes the everyday shape and declines the rest.
constexpr size_t kYamlMaxDocumentBytes = size_t{8} << 20;

// Parses `text` into `out` (which starts empty) by the reading rules: keys
// match exactly, unknown keys fill no field (each is noted with its source,
// see yaml_unknown.h, for a save to keep), repeated keys fail, null fields
// stay empty, null items of `domains` are dropped, aliases and merge keys
// resolve, invalid UTF-8 fails. The error text is the reader's description.
// A file of the everyday shape is read from the event stream
// (yaml_stream.h), anything else as a whole document, up to
// kYamlMaxDocumentBytes; a larger file that is not of the everyday shape
// (or has an error) is refused without the error's place. At most
// kYamlMaxAnchors anchors.
Err parseConfigYaml(std::string_view text, ClientConfig* out);

// parseConfigYaml() always through the whole document, whatever the size:
// the reference the event-stream reader is tested against. Same results for
// every text up to kYamlMaxDocumentBytes.
Err parseConfigYamlDocument(std::string_view text, ClientConfig* out);
