// The configuration file in its everyday shape, read from libfyaml's event
// stream without building a document. A document holds every token and
// node of the file at once, some 4 KB per entry; the stream holds one event
// at a time, so reading costs little beyond the entries themselves, however
// many there are.
#pragma once

#include "models.h"

#include <string>
#include <string_view>

// Reads `text` (valid UTF-8 without NUL, line breaks already line feeds)
// into *out and returns true when the file has the everyday shape: one
// document whose top is a mapping, `domains` (and an entry's `outputs`) a
// sequence of mappings or null, texts as untagged scalars, every key a distinct, non-empty, untagged
// scalar other than "<<", any other key's value a scalar. Returns false,
// leaving *out unspecified, for everything else: errors of any kind,
// anchors, aliases, tags, directives, merge keys, repeated or empty keys,
// collections where a text belongs, a second document, an empty stream.
// The document reader then reads the file and gives its own result; where
// this returns true the result is the same as that reader's.
bool readConfigYamlStream(std::string_view text, ClientConfig* out);
