#include "yaml/yaml_duplicates.h"

#include "yaml/yaml_scalar.h"

#include <libfyaml.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <unordered_set>

namespace {

// The keys of one mapping seen so far, by kind, so that a scalar never
// equals an alias or a collection of the same text. Texts are viewed in
// the source where they stand there as they read (plain keys on one line,
// nearly every key), else in `owned`, which outlives every mapping.
struct SeenKeys {
  std::unordered_set<std::string_view> scalars, aliases, collections;
};

struct KeyWalk {
  std::string_view source;
  std::deque<std::string> owned;
  fy_node* found = nullptr;
  fy_node* in = nullptr;

  std::string_view keep(std::string s) { return owned.emplace_back(std::move(s)); }

  // False when `key` repeats a key of `seen`; otherwise adds it.
  bool add(SeenKeys& seen, fy_node* key) {
    if (key == nullptr) return seen.scalars.insert("").second;  // an empty key
    if (fy_node_is_alias(key)) {
      size_t len = 0;
      const char* name = fy_node_get_scalar(key, &len);
      return seen.aliases.insert(keep(std::string(name ? name : "", len))).second;
    }
    if (fy_node_get_type(key) == FYNT_SCALAR)
      return seen.scalars.insert(yamlScalarView(source, key, &owned)).second;
    // A collection as a key is rare; its one-line form is its content.
    char* flow = fy_emit_node_to_string(key, FYECF_MODE_FLOW_ONELINE);
    std::string_view text = keep(flow ? flow : "");
    std::free(flow);
    return seen.collections.insert(text).second;
  }

  void walk(fy_node* n) {
    if (n == nullptr || found || fy_node_is_alias(n)) return;
    void* it = nullptr;
    if (fy_node_get_type(n) == FYNT_SEQUENCE) {
      while (fy_node* item = fy_node_sequence_iterate(n, &it)) walk(item);
    } else if (fy_node_get_type(n) == FYNT_MAPPING) {
      SeenKeys seen;
      while (fy_node_pair* p = fy_node_mapping_iterate(n, &it)) {
        // In the order the reader meets them: a key's own content first.
        walk(fy_node_pair_key(p));
        if (found) return;
        if (!add(seen, fy_node_pair_key(p))) {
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
  KeyWalk w{source, {}};
  w.walk(root);
  if (mapping) *mapping = w.in;
  return w.found;
}
