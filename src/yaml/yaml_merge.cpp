#include "yaml/yaml_merge.h"

#include <libfyaml.h>

#include <cstring>
#include <vector>

namespace {

bool isMergeKey(fy_node* key) {
  if (key == nullptr || fy_node_get_type(key) != FYNT_SCALAR ||
      fy_node_get_style(key) != FYNS_PLAIN)
    return false;
  size_t len = 0;
  const char* text = fy_node_get_scalar(key, &len);
  return text != nullptr && len == 2 && std::memcmp(text, "<<", 2) == 0;
}

std::vector<fy_node_pair*> pairsOf(fy_node* mapping) {
  std::vector<fy_node_pair*> pairs;
  void* it = nullptr;
  while (fy_node_pair* p = fy_node_mapping_iterate(mapping, &it)) pairs.push_back(p);
  return pairs;
}

// Walks the tree in document order; aliases are not followed (their
// targets are walked where they stand).
struct Merger {
  fy_document* doc;
  YamlMerges result;
  bool stopped = false;
  std::vector<fy_node*> path;         // the nodes being walked, outermost first
  std::unordered_set<fy_node*> open;  // the mappings among them

  void walk(fy_node* n) {
    if (n == nullptr || stopped) return;
    if (fy_node_is_alias(n)) {
      result.needsResolving = true;
      return;
    }
    if (fy_node_get_type(n) == FYNT_SEQUENCE) {
      path.push_back(n);
      void* it = nullptr;
      while (fy_node* item = fy_node_sequence_iterate(n, &it)) walk(item);
      path.pop_back();
    } else if (fy_node_get_type(n) == FYNT_MAPPING) {
      walkMapping(n);
    }
  }

  void walkMapping(fy_node* m) {
    path.push_back(m);
    open.insert(m);
    for (fy_node_pair* p : pairsOf(m)) {
      if (isMergeKey(fy_node_pair_key(p))) {
        merge(m, p);
      } else {
        walk(fy_node_pair_key(p));
        walk(fy_node_pair_value(p));
      }
      if (stopped) return;
    }
    open.erase(m);
    path.pop_back();
  }

  // A mapping a merge key may name; `inPlace` tells which kind it is.
  bool source(fy_node* n, std::vector<std::pair<fy_node*, bool>>* out) {
    if (n == nullptr) return false;
    if (fy_node_is_alias(n)) {
      result.needsResolving = true;
      fy_node* target = fy_node_resolve_alias(n);
      if (target == nullptr || fy_node_get_type(target) != FYNT_MAPPING) return false;
      out->push_back({target, false});
      return true;
    }
    if (fy_node_get_type(n) != FYNT_MAPPING) return false;
    out->push_back({n, true});
    return true;
  }

  void merge(fy_node* m, fy_node_pair* p) {
    fy_node* value = fy_node_pair_value(p);
    std::vector<std::pair<fy_node*, bool>> sources;
    bool valid = source(value, &sources);
    if (!valid && value != nullptr && !fy_node_is_alias(value) &&
        fy_node_get_type(value) == FYNT_SEQUENCE) {
      valid = true;
      void* it = nullptr;
      while (fy_node* item = fy_node_sequence_iterate(value, &it))
        valid = valid && source(item, &sources);
    }
    if (!valid) {
      result.invalid = p;
      stopped = true;
      return;
    }
    for (const auto& [src, inPlace] : sources) {
      if (!inPlace && open.count(src)) {  // a cycle: the resolver refuses it
        result.needsResolving = true;
        result.leftToResolver = true;
        stopped = true;
        return;
      }
      if (inPlace) walkMapping(src);  // its own merge keys first
      if (stopped) return;
    }
    // `m` is the last node of the path: it and everything around it change.
    result.changed.insert(path.begin(), path.end());
    for (const auto& [src, inPlace] : sources) take(m, src, inPlace);
    // The merge key goes, its value (what is left of the in-place mappings)
    // with it; its key is freed with the pair.
    if (fy_node* rest = fy_node_mapping_remove_by_key(m, fy_node_pair_key(p))) fy_node_free(rest);
  }

  // Appends to `m` the pairs of `src` whose keys `m` does not hold yet.
  void take(fy_node* m, fy_node* src, bool inPlace) {
    for (fy_node_pair* sp : pairsOf(src)) {
      fy_node* key = fy_node_pair_key(sp);
      if (fy_node_mapping_lookup_pair(m, key) != nullptr) continue;
      fy_node* newKey = fy_node_copy(doc, key);
      // Taking a pair out of `src` frees its key, hence the copy above.
      fy_node* newValue = inPlace ? fy_node_mapping_remove_by_key(src, key)
                                  : fy_node_copy(doc, fy_node_pair_value(sp));
      if (fy_node_mapping_append(m, newKey, newValue) != 0) {
        fy_node_free(newKey);
        fy_node_free(newValue);
      }
    }
  }
};

}  // namespace

YamlMerges yamlApplyMergeKeys(fy_document* doc) {
  Merger m{doc, {}, false, {}, {}};
  m.walk(fy_document_root(doc));
  return m.result;
}
