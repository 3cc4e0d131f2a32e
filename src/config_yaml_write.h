// Writing the configuration file's YAML: the file's fixed layout, and the
// decision how each text stands (plain, double-quoted or "!!binary").
#pragma once

#include "models.h"

#include <string>
#include <string_view>

// The file's bytes for `cfg`: four-space indentation, never folded, texts
// quoted only where plain text would read back differently.
std::string encodeConfigYaml(const ClientConfig& cfg);

// How one text is written as a YAML value: plain, double-quoted, or
// "!!binary <base64>" for bytes that are not valid UTF-8.
std::string yamlScalar(std::string_view text);
