#include "yaml/yaml_alias.h"

#include "yaml/yaml_anchors.h"

#include <libfyaml.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// A node's size once expanded.
struct Size {
  size_t nodes = 0;
  size_t bytes = 0;
};

// The source span of a scalar: its text as written, without the quotes.
size_t scalarBytes(fy_node* n) {
  fy_token* t = fy_node_get_scalar_token(n);
  const fy_mark* from = t ? fy_token_start_mark(t) : nullptr;
  const fy_mark* to = t ? fy_token_end_mark(t) : nullptr;
  if (!from || !to || to->input_pos < from->input_pos) return 0;
  return to->input_pos - from->input_pos;
}

// Walks the tree in document order, so the node behind an alias has been
// sized already (or is an ancestor, a cycle the resolver refuses). Sizes
// saturate just above the limits. An alias names an anchored node, or, as
// a path ("*/a/b"), any node; the size of each node an alias names is kept,
// so no node is walked twice for its copies.
struct AliasCounter {
  const YamlAnchorIndex& anchors;
  Size limit;
  Size copied;
  std::unordered_map<fy_node*, Size> sizeOf;  // expanded size of anchors and alias targets
  std::unordered_set<fy_node*> open;          // collections being walked

  static size_t capped(size_t a, size_t b, size_t limit) {
    size_t top = limit + 1;
    return a >= top || b >= top - a ? top : a + b;
  }
  Size add(Size a, Size b) const {
    return {capped(a.nodes, b.nodes, limit.nodes), capped(a.bytes, b.bytes, limit.bytes)};
  }
  bool over() const { return copied.nodes > limit.nodes || copied.bytes > limit.bytes; }

  Size aliasSize(fy_node* alias) {
    fy_node* target = yamlAliasTarget(anchors, alias);
    if (target == nullptr || open.count(target)) return {1, 0};
    auto it = sizeOf.find(target);
    Size n = it != sizeOf.end() ? it->second : (sizeOf[target] = walk(target));
    copied = add(copied, n);
    return n;
  }

  Size walk(fy_node* n) {
    if (n == nullptr) return {1, 0};
    if (fy_node_is_alias(n)) return aliasSize(n);
    if (fy_node_get_type(n) == FYNT_SCALAR) return {1, scalarBytes(n)};
    bool anchored = fy_node_get_anchor(n) != nullptr;
    if (anchored) {
      if (auto done = sizeOf.find(n); done != sizeOf.end()) return done->second;
    }
    Size total{1, 0};
    open.insert(n);
    void* it = nullptr;
    if (fy_node_get_type(n) == FYNT_SEQUENCE) {
      while (fy_node* item = fy_node_sequence_iterate(n, &it)) {
        total = add(total, walk(item));
        if (over()) break;
      }
    } else {
      while (fy_node_pair* pair = fy_node_mapping_iterate(n, &it)) {
        total = add(total, walk(fy_node_pair_key(pair)));
        total = add(total, walk(fy_node_pair_value(pair)));
        if (over()) break;
      }
    }
    open.erase(n);
    if (anchored) sizeOf[n] = total;
    return total;
  }
};

// Walks the tree in document order, replacing each alias by a copy of its
// node (whose own aliases are then replaced in turn).
struct AliasResolver {
  fy_document* doc;
  const YamlAnchorIndex& anchors;
  std::unordered_set<fy_node*>* changed;
  std::unordered_set<fy_node*> open;  // collections being walked
  bool leftOver = false;
  fy_node* repeated = nullptr;  // the first alias key whose copy repeats another key

  // A copy went into the innermost collection being walked.
  void markChanged() { changed->insert(open.begin(), open.end()); }

  // What stands in place of `n`: `n` itself, or for an alias its copy.
  fy_node* resolve(fy_node* n) {
    if (n == nullptr || leftOver) return n;
    if (fy_node_is_alias(n)) {
      fy_node* target = yamlAliasTarget(anchors, n);
      fy_node* copy = target && !open.count(target) ? fy_node_copy(doc, target) : nullptr;
      if (copy == nullptr) {
        leftOver = true;
        return n;
      }
      return resolve(copy);
    }
    if (fy_node_get_type(n) == FYNT_SCALAR) return n;
    open.insert(n);
    void* it = nullptr;
    if (fy_node_get_type(n) == FYNT_SEQUENCE) {
      std::vector<fy_node*> items;
      while (fy_node* item = fy_node_sequence_iterate(n, &it)) items.push_back(item);
      for (fy_node* item : items) {
        fy_node* r = resolve(item);
        if (r == item) continue;
        markChanged();
        if (fy_node_sequence_insert_after(n, item, r) != 0) {
          fy_node_free(r);
          leftOver = true;
        } else {
          fy_node_free(fy_node_sequence_remove(n, item));
        }
      }
    } else {
      std::vector<fy_node_pair*> pairs;
      while (fy_node_pair* p = fy_node_mapping_iterate(n, &it)) pairs.push_back(p);
      for (fy_node_pair* p : pairs) {
        fy_node* key = fy_node_pair_key(p);
        // The library refuses a key that repeats another: reported by the
        // caller's key check once the copy stands beside the alias.
        fy_node* r = resolve(key);
        if (r != key) markChanged();
        if (r != key && fy_node_pair_set_key(p, r) != 0) {
          fy_node_free(r);
          if (!repeated) repeated = key;
        }
        fy_node* value = fy_node_pair_value(p);
        r = resolve(value);
        if (r != value) markChanged();
        if (r != value && fy_node_pair_set_value(p, r) != 0) {
          fy_node_free(r);
          leftOver = true;
        }
      }
    }
    open.erase(n);
    return n;
  }
};

}  // namespace

bool yamlResolveAliases(fy_document* doc, const YamlAnchorIndex& anchors, fy_node** repeatedKey,
                        std::unordered_set<fy_node*>* changed) {
  AliasResolver r{doc, anchors, changed, {}, false, nullptr};
  r.resolve(fy_document_root(doc));
  *repeatedKey = r.repeated;
  return !r.leftOver;
}

YamlAliasCopies yamlAliasCopies(fy_document* doc, const YamlAnchorIndex& anchors,
                                size_t nodeLimit, size_t byteLimit) {
  AliasCounter counter{anchors, {nodeLimit, byteLimit}, {}, {}, {}};
  counter.walk(fy_document_root(doc));
  return {counter.copied.nodes, counter.copied.bytes};
}
