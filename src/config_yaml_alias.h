// A bound on alias expansion in the configuration's YAML. Resolving a
// document copies the node behind every alias, so a few hundred bytes of
// nested aliases can stand for billions of nodes; the copies are counted
// before anything is resolved.
#pragma once

#include <cstddef>

struct fy_document;

// Most nodes that alias copies (merge keys included) may add to a document.
constexpr size_t kYamlMaxAliasNodes = 100000;

// Number of nodes that resolving the (still unresolved) `doc` would copy in
// for its aliases. Counting stops early: any result above `limit` only says
// "more than limit". An alias that cannot be followed counts as one node;
// resolving reports it.
size_t yamlAliasNodes(fy_document* doc, size_t limit);
