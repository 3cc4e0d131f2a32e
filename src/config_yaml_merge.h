// Merge keys ("<<") in the configuration's YAML. libfyaml merges only an
// alias of a mapping, or a list of such aliases; YAML allows a mapping
// written in place too, alone or in the list. So the merging is ours: before
// the document is resolved, every merge key is checked and its key node
// swapped for a copy of a marker node. libfyaml then resolves the value like
// any other (its aliases become copies) and the reader, recognizing the
// marker, looks a key up in the mapping's own pairs first and then in the
// merged mappings in list order.
#pragma once

struct fy_document;
struct fy_node;
struct fy_node_pair;

struct YamlMergeMarks {
  // The first pair in document order whose value cannot be merged (not a
  // mapping, an alias of one, or a list of those), left as it is; null when
  // every merge key is valid.
  fy_node_pair* invalid = nullptr;
  // Whether the document holds an alias at all: without one, resolving it
  // has nothing to do.
  bool aliases = false;
};

// Checks every merge key of the still unresolved `doc` (a plain "<<" key)
// and marks the valid ones with a copy of `marker`.
YamlMergeMarks yamlMarkMergeKeys(fy_document* doc, fy_node* marker);

// Whether `key` is one that yamlMarkMergeKeys() marked with `marker`, in
// the document or in a copy resolving made of it.
bool yamlIsMergeKey(fy_node* key, fy_node* marker);
