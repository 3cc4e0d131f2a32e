// A bound on alias expansion in the configuration's YAML. Resolving a
// document copies the node behind every alias, so a few hundred bytes of
// nested aliases can stand for billions of nodes, and a few aliases of one
// long text for gigabytes once the texts are read; the copies are counted
// before anything is resolved.
#pragma once

#include <cstddef>
#include <unordered_set>

struct YamlAnchorIndex;

struct fy_document;
struct fy_node;

// Most nodes that alias copies (merge keys included) may add to a document.
constexpr size_t kYamlMaxAliasNodes = 100000;
// Most bytes of scalar source text those copies may add: a plain file with
// no aliases at all reads far more text than any sensible use of them.
constexpr size_t kYamlMaxAliasBytes = size_t{16} << 20;

// What resolving the aliases of a document would copy in.
struct YamlAliasCopies {
  size_t nodes = 0;
  size_t bytes = 0;  // source bytes of the copied scalars, keys included
};

// Counts the copies that resolving the (still unresolved) `doc` would make
// for its aliases, anchor names and paths ("*/a/b") alike, as `anchors`
// (built for `doc`) finds them. Counting stops early: a figure above its
// limit only says "more than the limit". An alias that cannot be followed counts as one
// node of no bytes; resolving reports it.
YamlAliasCopies yamlAliasCopies(fy_document* doc, const YamlAnchorIndex& anchors,
                                size_t nodeLimit, size_t byteLimit);

// Replaces every alias of `doc` by a copy of the node it names, as
// libfyaml's resolver does, but without the resolver's comparison of every
// key with every other key of its mapping (see yaml_duplicates.h). Walks in
// document order, so what an alias names is complete when it is copied.
// False when it met an alias it leaves to libfyaml's resolver, which
// refuses it with its own message: one naming no node, or a node the alias
// stands inside (a cycle). An alias key whose copy would repeat another key
// of its mapping stays an alias, and *repeatedKey is the first such key
// (else null). Every collection that got a copy, and every collection
// around it, goes into *changed: libfyaml's diagnostics crash placing a
// collection that ends in a copy. Call only within the bounds of
// yamlAliasCopies().
bool yamlResolveAliases(fy_document* doc, const YamlAnchorIndex& anchors, fy_node** repeatedKey,
                        std::unordered_set<fy_node*>* changed);
