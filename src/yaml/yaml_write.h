// Writing the configuration file's YAML: the file's fixed layout, and the
// decision how each text stands (plain, double-quoted or "!!binary").
#pragma once

#include "base/error.h"
#include "models.h"

#include <string>
#include <string_view>

// The file's bytes for `cfg`: four-space indentation, never folded, texts
// quoted only where plain text would read back differently; the unknown
// keys that have a source after the known keys of their mapping.
std::string encodeConfigYaml(const ClientConfig& cfg);

// encodeConfigYaml() for a save: every unknown key of `cfg` is written back
// after the known keys of its mapping, as it was written. Refused, naming
// the key, when one cannot be (firstUnkeptKey() in yaml_unknown.h) or the
// file would not read back with each as it was.
Err encodeConfigYamlKeeping(const ClientConfig& cfg, std::string* out);

// How one text is written as a YAML value: plain, double-quoted, or
// "!!binary <base64>" for bytes that are not valid UTF-8.
std::string yamlScalar(std::string_view text);

// True when some YAML reader (1.1 or 1.2 rules) would read `text`, written
// plain, as a value other than a string: null, a boolean (y/n/yes/no/on/off
// forms included), an integer (0x, 0o, 0b, underscores, sexagesimal 1:20),
// a float (.inf, .nan, 1e3), a timestamp, "<<" or "=". Any length, one pass.
bool yamlResolvesToNonText(std::string_view text);
