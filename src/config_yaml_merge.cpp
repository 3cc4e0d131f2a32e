#include "config_yaml_merge.h"

#include <libfyaml.h>

#include <cstring>

namespace {

bool isPlainMergeKey(fy_node* key) {
  if (key == nullptr || fy_node_get_type(key) != FYNT_SCALAR ||
      fy_node_get_style(key) != FYNS_PLAIN)
    return false;
  size_t len = 0;
  const char* text = fy_node_get_scalar(key, &len);
  return text != nullptr && len == 2 && std::memcmp(text, "<<", 2) == 0;
}

// A mapping written in place, or an alias of one.
bool isMergeSource(fy_node* n) {
  if (n == nullptr) return false;
  if (fy_node_is_alias(n)) n = fy_node_resolve_alias(n);
  return n != nullptr && fy_node_get_type(n) == FYNT_MAPPING;
}

bool isValidMergeValue(fy_node* value) {
  if (isMergeSource(value)) return true;
  if (value == nullptr || fy_node_is_alias(value) || fy_node_get_type(value) != FYNT_SEQUENCE)
    return false;
  void* it = nullptr;
  while (fy_node* item = fy_node_sequence_iterate(value, &it)) {
    if (!isMergeSource(item)) return false;
  }
  return true;
}

// Walks the tree in document order; aliases are not followed (their
// targets are walked where they stand).
struct Marker {
  fy_document* doc;
  fy_node* marker;
  YamlMergeMarks marks;

  void walk(fy_node* n) {
    if (n == nullptr || marks.invalid != nullptr) return;
    if (fy_node_is_alias(n)) {
      marks.aliases = true;
      return;
    }
    void* it = nullptr;
    if (fy_node_get_type(n) == FYNT_SEQUENCE) {
      while (fy_node* item = fy_node_sequence_iterate(n, &it)) walk(item);
    } else if (fy_node_get_type(n) == FYNT_MAPPING) {
      while (fy_node_pair* pair = fy_node_mapping_iterate(n, &it)) {
        fy_node* key = fy_node_pair_key(pair);
        fy_node* value = fy_node_pair_value(pair);
        if (isPlainMergeKey(key)) {
          if (!isValidMergeValue(value)) {
            marks.invalid = pair;
            return;
          }
          fy_node* copy = fy_node_copy(doc, marker);
          if (copy == nullptr || fy_node_pair_set_key(pair, copy) != 0) {
            if (copy != nullptr) fy_node_free(copy);
            marks.invalid = pair;  // only short of memory; the file is refused
            return;
          }
        } else {
          walk(key);
        }
        walk(value);
      }
    }
  }
};

}  // namespace

YamlMergeMarks yamlMarkMergeKeys(fy_document* doc, fy_node* marker) {
  Marker m{doc, marker, {}};
  m.walk(fy_document_root(doc));
  return m.marks;
}

bool yamlIsMergeKey(fy_node* key, fy_node* marker) {
  // Copies share their source's token, so the token tells a marked key
  // from anything the file itself holds.
  return key != nullptr && fy_node_get_type(key) == FYNT_SCALAR &&
         fy_node_get_scalar_token(key) == fy_node_get_scalar_token(marker);
}
