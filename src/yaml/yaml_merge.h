// Merge keys ("<<") in the configuration's YAML. libfyaml merges only an
// alias of a mapping, or a list of such aliases; YAML allows a mapping
// written in place too, alone or in the list. So every merge is done here,
// on the document before libfyaml resolves its aliases: a mapping gets the
// pairs of the mappings its merge key names whose keys it does not hold yet
// (its own keys win, then earlier mappings of a list over later ones) and
// loses the merge key.
#pragma once

#include <string_view>
#include <unordered_set>

struct YamlAnchorIndex;
struct fy_document;
struct fy_node;
struct fy_node_pair;

struct YamlMerges {
  // The first merge key, in document order, whose value cannot be merged
  // (not a mapping, an alias of one, or a list of those); null when there
  // is none. Merging stops there.
  fy_node_pair* invalid = nullptr;
  // Whether the document holds an alias at all, or a merge was left to the
  // resolver (an alias of a mapping still being read, a cycle it refuses).
  // When false, resolving has nothing to do.
  bool needsResolving = false;
  // A merge was left to libfyaml's resolver (a cycle, which it refuses).
  bool leftToResolver = false;
  // The mappings that got or lost pairs, and every node around them
  // (alias resolution adds the collections it puts copies in). libfyaml
  // takes them for nodes built by hand, and its diagnostics cannot place
  // them (this version crashes trying): report at another node.
  std::unordered_set<fy_node*> changed;
};

// Applies every merge key of the still unresolved `doc`, in document order,
// so a mapping named through an alias (which stands earlier) is complete
// when it is copied. Pairs of a mapping named through an alias are copied,
// as resolving the alias would copy them; those of a mapping written in
// place are moved, their keys copied. `source` is the text `doc` was read
// from. Aliases are looked up in `anchors` (built for `doc`), which learns
// of every node freed here.
YamlMerges yamlApplyMergeKeys(fy_document* doc, std::string_view source,
                              YamlAnchorIndex* anchors);
