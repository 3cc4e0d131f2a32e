// Keys repeated in one mapping of the configuration's YAML, found in one
// pass over the document: libfyaml compares each key with every other key of
// its mapping, which takes minutes on a mapping of tens of thousands of keys.
#pragma once

#include <string_view>

struct fy_node;

// The first key, in document order, that repeats an earlier key of the same
// mapping, and in *mapping that mapping; null when every key is unique.
// `source` is the text the document was read from. Keys are the same as
// libfyaml takes them: scalars by their text as the reader reads it, whatever
// their style or tag; an alias by the name it refers to; a mapping or a
// sequence by its content. Aliases are not followed: what they stand for is
// looked at where it is written.
fy_node* yamlRepeatedKey(std::string_view source, fy_node* root, fy_node** mapping);
