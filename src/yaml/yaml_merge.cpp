#include "yaml/yaml_merge.h"

#include "yaml/yaml_anchors.h"
#include "yaml/yaml_scalar.h"

#include <libfyaml.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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
  std::string_view sourceText;  // what `doc` was read from
  YamlAnchorIndex* anchors;
  std::deque<std::string> owned;  // key texts not viewed in the source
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
      fy_node* target = yamlAliasTarget(*anchors, n);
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
    std::optional<KeySet> keys = scalarKeys(m);
    for (const auto& [src, inPlace] : sources) take(m, src, inPlace, &keys);
    // The merge key goes, its value (what is left of the in-place mappings)
    // with it; its key is freed with the pair.
    if (fy_node* rest = fy_node_mapping_remove_by_key(m, fy_node_pair_key(p))) {
      forgetYamlNodes(anchors, rest);
      fy_node_free(rest);
    }
  }

  using KeySet = std::unordered_set<std::string_view>;

  std::string_view textOf(fy_node* scalar) { return yamlScalarView(sourceText, scalar, &owned); }

  static bool isScalar(fy_node* n) {
    return n != nullptr && !fy_node_is_alias(n) && fy_node_get_type(n) == FYNT_SCALAR;
  }

  // The texts of `m`'s keys, so that merging thousands of pairs does not
  // search the mapping for each one; none when `m` holds a key that is not
  // a scalar, which only libfyaml's own comparison matches.
  std::optional<KeySet> scalarKeys(fy_node* m) {
    KeySet keys;
    for (fy_node_pair* p : pairsOf(m)) {
      if (!isScalar(fy_node_pair_key(p))) return std::nullopt;
      keys.insert(textOf(fy_node_pair_key(p)));
    }
    return keys;
  }

  // Whether `m` holds `key`; a key about to be added goes into `keys`.
  bool holds(fy_node* m, fy_node* key, std::optional<KeySet>* keys) {
    if (keys->has_value() && isScalar(key)) return !(*keys)->insert(textOf(key)).second;
    *keys = std::nullopt;  // from here on only libfyaml can tell
    return fy_node_mapping_lookup_pair(m, key) != nullptr;
  }

  // Appends to `m` the pairs of `src` whose keys `m` does not hold yet;
  // `keys` follows `m`'s keys (see scalarKeys).
  void take(fy_node* m, fy_node* src, bool inPlace, std::optional<KeySet>* keys) {
    for (fy_node_pair* sp : pairsOf(src)) {
      fy_node* key = fy_node_pair_key(sp);
      if (holds(m, key, keys)) continue;
      fy_node* newKey = fy_node_copy(doc, key);
      // Taking a pair out of `src` frees its key, hence the copy above.
      fy_node* newValue = inPlace ? fy_node_mapping_remove_by_key(src, key)
                                  : fy_node_copy(doc, fy_node_pair_value(sp));
      if (fy_node_mapping_append(m, newKey, newValue) != 0) {
        forgetYamlNodes(anchors, newValue);
        fy_node_free(newKey);
        fy_node_free(newValue);
      }
    }
  }
};

}  // namespace

YamlMerges yamlApplyMergeKeys(fy_document* doc, std::string_view source, YamlAnchorIndex* anchors) {
  Merger m{doc, source, anchors, {}, {}, false, {}, {}};
  m.walk(fy_document_root(doc));
  return m.result;
}
