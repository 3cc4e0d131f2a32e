#include "yaml/yaml_duplicates.h"

#include "yaml/yaml_read_quoted.h"

#include <libfyaml.h>

#include <cstdlib>
#include <string>
#include <unordered_set>

namespace {

// What tells one key from another, with a leading letter so that a scalar
// never equals an alias or a collection of the same text.
std::string identity(std::string_view source, fy_node* key) {
  if (key == nullptr) return "S";  // an empty key reads as an empty scalar
  size_t len = 0;
  if (fy_node_is_alias(key)) {
    const char* name = fy_node_get_scalar(key, &len);
    return "A" + std::string(name ? name : "", len);
  }
  if (fy_node_get_type(key) == FYNT_SCALAR) return "S" + yamlScalarText(source, key);
  // A collection as a key is rare; its one-line form is its content.
  char* flow = fy_emit_node_to_string(key, FYECF_MODE_FLOW_ONELINE);
  std::string out = "C" + std::string(flow ? flow : "");
  std::free(flow);
  return out;
}

struct KeyWalk {
  std::string_view source;
  fy_node* found = nullptr;
  fy_node* in = nullptr;

  void walk(fy_node* n) {
    if (n == nullptr || found || fy_node_is_alias(n)) return;
    void* it = nullptr;
    if (fy_node_get_type(n) == FYNT_SEQUENCE) {
      while (fy_node* item = fy_node_sequence_iterate(n, &it)) walk(item);
    } else if (fy_node_get_type(n) == FYNT_MAPPING) {
      std::unordered_set<std::string> seen;
      while (fy_node_pair* p = fy_node_mapping_iterate(n, &it)) {
        // In the order the reader meets them: a key's own content first.
        walk(fy_node_pair_key(p));
        if (found) return;
        if (!seen.insert(identity(source, fy_node_pair_key(p))).second) {
          found = fy_node_pair_key(p);
          in = n;
          return;
        }
        walk(fy_node_pair_value(p));
        if (found) return;
      }
    }
  }
};

}  // namespace

fy_node* yamlRepeatedKey(std::string_view source, fy_node* root, fy_node** mapping) {
  KeyWalk w{source};
  w.walk(root);
  if (mapping) *mapping = w.in;
  return w.found;
}
