// What each alias of the configuration's YAML names, found in one pass over
// the document. libfyaml looks an alias up by comparing its name with every
// anchor of the document, so a file of many anchors and aliases took
// minutes to read.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

struct fy_document;
struct fy_node;
struct fy_token;

// Most anchors a configuration may define. libfyaml keeps a document's
// anchors in a list it searches for every node it frees or copies, so
// reading costs nodes times anchors: with this bound a file of 8 MiB still
// reads in about a second, and a configuration needs a handful.
constexpr size_t kYamlMaxAnchors = 200;

// The source offset of anchor number `limit` + 1 of `text`, counted with
// the event parser before any document is built; npos when there are no
// more than `limit` (anchors after a syntax error are not counted).
size_t yamlAnchorPastLimit(std::string_view text, size_t limit);

struct YamlAnchorIndex {
  // By an alias's token (which copies of the alias share): the node of the
  // last anchor of its name before it in the document.
  std::unordered_map<const fy_token*, fy_node*> targetOf;
  // Nodes freed since the index was built; an alias that named one is
  // looked up by libfyaml again.
  std::unordered_set<fy_node*> freed;
};

// Indexes the aliases of `doc` as parsed: before any merge or resolution.
// Aliases naming a path ("*/a/b") or no earlier anchor are left out.
YamlAnchorIndex indexYamlAnchors(fy_document* doc);

// The node `alias` names, as fy_node_resolve_alias() finds it (null when
// it names nothing). Falls back to that call for aliases the index does
// not hold.
fy_node* yamlAliasTarget(const YamlAnchorIndex& index, fy_node* alias);

// Marks `n` and every node inside it as freed: call before freeing a
// subtree of the indexed document.
void forgetYamlNodes(YamlAnchorIndex* index, fy_node* n);
