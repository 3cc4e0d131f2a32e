#include "yaml/yaml_keys.h"

#include "yaml/yaml_parser.h"
#include "yaml/yaml_scalar.h"

#include <libfyaml.h>

#include <memory>

namespace {

// Frees a loaded document through the parser that loaded it, as libfyaml pairs load and destroy.
struct DocumentFree {
  fy_parser* parser;
  void operator()(fy_document* d) const { fy_parse_document_destroy(parser, d); }
};
using DocumentPtr = std::unique_ptr<fy_document, DocumentFree>;

bool isMapping(fy_node* n) { return n && fy_node_get_type(n) == FYNT_MAPPING; }
bool isSequence(fy_node* n) { return n && fy_node_get_type(n) == FYNT_SEQUENCE; }

// Empty for a null or non-scalar key, so a collection key is listed with an empty name.
std::string scalarText(std::string_view source, fy_node* n) {
  return n && fy_node_get_type(n) == FYNT_SCALAR ? yamlScalarText(source, n) : std::string();
}

// The line of a scalar key; 0 for any other.
int lineOf(fy_node* key) {
  // Adding 1 to the mark's line leaves 0 for a key with no scalar token or mark.
  fy_token* t = key && fy_node_get_type(key) == FYNT_SCALAR ? fy_node_get_scalar_token(key) : nullptr;
  const fy_mark* m = t ? fy_token_start_mark(t) : nullptr;
  return m ? m->line + 1 : 0;
}

// Declared ahead because walkItems and walkMapping call each other.
void walkMapping(std::string_view src, fy_node* map, KeyPlace place, std::vector<WrittenKey>* out);

// The items of a list whose mappings hold keys of `place`.
void walkItems(std::string_view src, fy_node* list, KeyPlace place, std::vector<WrittenKey>* out) {
  // A value that is not a list adds nothing; items that are not mappings are skipped as well.
  if (!isSequence(list)) return;
  void* it = nullptr;
  while (fy_node* item = fy_node_sequence_iterate(list, &it)) {
    if (isMapping(item)) walkMapping(src, item, place, out);
  }
}

void walkMapping(std::string_view src, fy_node* map, KeyPlace place, std::vector<WrittenKey>* out) {
  void* it = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(map, &it)) {
    fy_node* key = fy_node_pair_key(pair);
    fy_node* value = fy_node_pair_value(pair);
    std::string name = scalarText(src, key);
    // The merge key itself is not listed: its mapping, or each mapping item of its list, is walked
    // at the same place.
    if (name == "<<") {
      if (isMapping(value)) walkMapping(src, value, place, out);
      walkItems(src, value, place, out);
      continue;
    }
    // Unknown keys are listed too, so that the check can report them.
    out->push_back({place, name, lineOf(key), value && fy_node_get_anchor(value) != nullptr});
    if (place == KeyPlace::Top && name == "domains") walkItems(src, value, KeyPlace::Entry, out);
    if (place == KeyPlace::Entry && name == "outputs") walkItems(src, value, KeyPlace::Output, out);
  }
}

}  // namespace

// Lists the keys a configuration text writes, each with its place, its line and whether its value
// carries an anchor, so they can be checked against the known-key table. Parses one document and
// walks its top mapping, going into each `domains` item and each item of that item's `outputs`.
// Keys under a merge key ("<<") are listed as written in the mapping that holds it.
Err writtenKeys(std::string_view text, std::vector<WrittenKey>* out) {
  out->clear();
  YamlParser yp;
  if (!openYamlParser(text, false, &yp)) return Err::of("cannot set up the YAML reader");
  fy_parser* parser = yp.parser.get();
  DocumentPtr doc(fy_parse_load_document(parser), DocumentFree{parser});
  // A stream error is reported even when a document was loaded.
  if (fy_parser_get_stream_error(parser)) return Err::of("invalid YAML");
  // No document, as with an empty text, gives no keys and no error.
  if (!doc) return Err::ok();
  fy_node* root = fy_document_root(doc.get());
  if (isMapping(root)) walkMapping(text, root, KeyPlace::Top, out);
  return Err::ok();
}
