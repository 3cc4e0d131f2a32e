#include "yaml/yaml_anchors.h"

#include "yaml/yaml_parser.h"

#include <libfyaml.h>

#include <string>
#include <string_view>

namespace {

// Walks the document as parsed, in document order: a node's anchor, then
// its content (a mapping's keys before their values). So the name map
// always holds the last anchor of each name before the node being walked.
struct Indexer {
  YamlAnchorIndex* index;
  std::unordered_map<std::string, fy_node*> last;  // by anchor name

  void walk(fy_node* n) {
    if (n == nullptr) return;
    if (fy_node_is_alias(n)) return record(n);
    if (fy_anchor* a = fy_node_get_anchor(n)) {
      size_t len = 0;
      const char* name = fy_anchor_get_text(a, &len);
      if (name) last[std::string(name, len)] = n;
    }
    void* it = nullptr;
    if (fy_node_get_type(n) == FYNT_SEQUENCE) {
      while (fy_node* item = fy_node_sequence_iterate(n, &it)) walk(item);
    } else if (fy_node_get_type(n) == FYNT_MAPPING) {
      while (fy_node_pair* p = fy_node_mapping_iterate(n, &it)) {
        walk(fy_node_pair_key(p));
        walk(fy_node_pair_value(p));
      }
    }
  }

  void record(fy_node* alias) {
    size_t len = 0;
    const char* name = fy_node_get_scalar(alias, &len);
    const fy_token* token = fy_node_get_scalar_token(alias);
    if (name == nullptr || token == nullptr) return;
    std::string_view text(name, len);
    if (text.find('/') != std::string_view::npos) return;  // a path: libfyaml's to follow
    auto found = last.find(std::string(text));
    if (found != last.end()) index->targetOf.emplace(token, found->second);
  }
};

void collect(fy_node* n, std::unordered_set<fy_node*>* out) {
  if (n == nullptr || !out->insert(n).second) return;
  void* it = nullptr;
  if (fy_node_get_type(n) == FYNT_SEQUENCE) {
    while (fy_node* item = fy_node_sequence_iterate(n, &it)) collect(item, out);
  } else if (fy_node_get_type(n) == FYNT_MAPPING) {
    while (fy_node_pair* p = fy_node_mapping_iterate(n, &it)) {
      collect(fy_node_pair_key(p), out);
      collect(fy_node_pair_value(p), out);
    }
  }
}

}  // namespace

size_t yamlAnchorPastLimit(std::string_view text, size_t limit) {
  // Every anchor is spelt with '&': most files have too few to look closer.
  size_t ampersands = 0;
  for (char c : text) ampersands += c == '&';
  if (ampersands <= limit) return std::string_view::npos;
  YamlParser yp;
  if (!openYamlParser(text, false, &yp)) return std::string_view::npos;
  size_t seen = 0;
  while (fy_event* ev = fy_parser_parse(yp.parser.get())) {
    fy_token* anchor = ev->type == FYET_SCALAR           ? ev->scalar.anchor
                       : ev->type == FYET_MAPPING_START  ? ev->mapping_start.anchor
                       : ev->type == FYET_SEQUENCE_START ? ev->sequence_start.anchor
                                                         : nullptr;
    bool past = anchor && ++seen > limit;
    const fy_mark* at = past ? fy_token_start_mark(anchor) : nullptr;
    size_t offset = at ? at->input_pos : 0;
    if (offset > 0 && text[offset - 1] == '&') --offset;  // the mark may skip the '&'
    fy_parser_event_free(yp.parser.get(), ev);
    if (past) return offset;
  }
  return std::string_view::npos;
}

YamlAnchorIndex indexYamlAnchors(fy_document* doc) {
  YamlAnchorIndex index;
  void* it = nullptr;
  if (fy_document_anchor_iterate(doc, &it) == nullptr) return index;  // no anchor at all
  Indexer{&index, {}}.walk(fy_document_root(doc));
  return index;
}

fy_node* yamlAliasTarget(const YamlAnchorIndex& index, fy_node* alias) {
  auto found = index.targetOf.find(fy_node_get_scalar_token(alias));
  if (found == index.targetOf.end() || index.freed.count(found->second))
    return fy_node_resolve_alias(alias);
  return found->second;
}

void forgetYamlNodes(YamlAnchorIndex* index, fy_node* n) {
  if (!index->targetOf.empty()) collect(n, &index->freed);
}
