#include "config_yaml_alias.h"

#include <libfyaml.h>

#include <unordered_map>
#include <unordered_set>

namespace {

// Walks the tree in document order, so the anchor behind an alias has been
// sized already (or is an ancestor, a cycle the resolver refuses). Sizes
// saturate just above the limit.
struct AliasCounter {
  size_t limit = 0;
  size_t copied = 0;
  std::unordered_map<fy_node*, size_t> sizeOf;  // expanded size of a finished node
  std::unordered_set<fy_node*> open;            // nodes being walked

  size_t capped(size_t a, size_t b) const {
    size_t top = limit + 1;
    return a >= top || b >= top - a ? top : a + b;
  }

  size_t aliasSize(fy_node* alias) {
    fy_node* target = fy_node_resolve_alias(alias);
    if (target == nullptr || open.count(target)) return 1;
    auto it = sizeOf.find(target);
    size_t n = it != sizeOf.end() ? it->second : walk(target);
    copied = capped(copied, n);
    return n;
  }

  size_t walk(fy_node* n) {
    if (n == nullptr) return 1;
    if (fy_node_is_alias(n)) return aliasSize(n);
    if (auto done = sizeOf.find(n); done != sizeOf.end()) return done->second;
    size_t total = 1;
    open.insert(n);
    void* it = nullptr;
    if (fy_node_get_type(n) == FYNT_SEQUENCE) {
      while (fy_node* item = fy_node_sequence_iterate(n, &it)) {
        total = capped(total, walk(item));
        if (copied > limit) break;
      }
    } else if (fy_node_get_type(n) == FYNT_MAPPING) {
      while (fy_node_pair* pair = fy_node_mapping_iterate(n, &it)) {
        total = capped(total, walk(fy_node_pair_key(pair)));
        total = capped(total, walk(fy_node_pair_value(pair)));
        if (copied > limit) break;
      }
    }
    open.erase(n);
    sizeOf[n] = total;
    return total;
  }
};

}  // namespace

size_t yamlAliasNodes(fy_document* doc, size_t limit) {
  AliasCounter counter;
  counter.limit = limit;
  counter.walk(fy_document_root(doc));
  return counter.copied;
}
