// libfyaml builds the document; the merge keys are applied by our own code
// (libfyaml takes no mapping written in place) and libfyaml resolves the
// aliases (and checks keys repeated through them) once the aliases are
// known not to blow up; the walk below applies our own rules for nulls,
// "!!binary" and the shape of each key.
#include "yaml/yaml_read.h"

#include "base/encoding.h"
#include "yaml/config_keys.h"
#include "yaml/yaml_alias.h"
#include "yaml/yaml_anchors.h"
#include "yaml/yaml_duplicates.h"
#include "yaml/yaml_merge.h"
#include "yaml/yaml_parser.h"
#include "yaml/yaml_scalar.h"
#include "yaml/yaml_stream.h"
#include "yaml/yaml_unknown.h"

#include <libfyaml.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
constexpr std::string_view kTagBinary = "tag:yaml.org,2002:binary";
constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";

struct DocumentFree {
  fy_parser* parser;
  void operator()(fy_document* d) const { fy_parse_document_destroy(parser, d); }
};
using DocumentPtr = std::unique_ptr<fy_document, DocumentFree>;

std::string located(int line, int column, std::string_view msg) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": " + std::string(msg);
}

size_t errorCount(fy_diag* diag) {
  size_t n = 0;
  void* it = nullptr;
  while (fy_diag_errors_iterate(diag, &it)) ++n;
  return n;
}

// The first collected error from position `from` on, as "line L, column C: msg".
std::string collectedError(fy_diag* diag, size_t from, std::string_view fallback) {
  void* it = nullptr;
  size_t i = 0;
  while (fy_diag_error* e = fy_diag_errors_iterate(diag, &it)) {
    if (i++ < from || e->type < FYET_ERROR) continue;
    std::string msg = e->msg && *e->msg ? e->msg : std::string(fallback);
    return e->line > 0 ? located(e->line, e->column, msg) : msg;
  }
  return std::string(fallback);
}

using NodeSet = std::unordered_set<fy_node*>;

// A failure placed at `node`, or at `key` when `node` has no source position
// (copies made by alias resolution carry none) or is in `changed` (the
// collections merge keys changed or alias copies went into), or unplaced.
Err nodeError(fy_diag* diag, const NodeSet& changed, fy_node* node, fy_node* key,
              const std::string& msg) {
  for (fy_node* n : {node, key}) {
    if (n == nullptr || changed.count(n)) continue;
    size_t before = errorCount(diag);
    fy_diag_node_report(diag, n, FYET_ERROR, "%s", msg.c_str());
    if (errorCount(diag) > before) return Err::of(collectedError(diag, before, msg));
  }
  return Err::of(msg);
}

std::string_view tagOf(fy_node* n) {
  size_t len = 0;
  const char* t = fy_node_get_tag(n, &len);
  return t ? std::string_view(t, len) : std::string_view();
}

std::string_view scalarOf(fy_node* n) {
  size_t len = 0;
  const char* s = fy_node_get_scalar(n, &len);
  return s ? std::string_view(s, len) : std::string_view();
}

// The document being read: where reports go, the text it came from, and
// the nodes merges and alias copies changed.
struct Reader {
  fy_diag* diag;
  std::string_view source;
  const NodeSet& changed;
};

std::string textOf(const Reader& r, fy_node* n) { return yamlScalarText(r.source, n); }

// libfyaml does not treat "~" as null, so the null forms are ours: an
// explicit !!null tag, or an untagged plain scalar spelt as YAML's null.
bool isNull(const Reader& r, fy_node* n) {
  if (n == nullptr) return true;
  if (fy_node_get_type(n) != FYNT_SCALAR) return false;
  if (tagOf(n) == kTagNull) return true;
  if (!tagOf(n).empty() || fy_node_get_style(n) != FYNS_PLAIN) return false;
  std::string_view s;
  if (!yamlPlainOneLine(r.source, n, &s)) s = scalarOf(n);
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::string kindOf(fy_node* n) {
  switch (fy_node_get_type(n)) {
    case FYNT_SEQUENCE: return "a sequence";
    case FYNT_MAPPING: return "a mapping";
    default: return "a scalar";
  }
}

std::string keyOf(const Reader& r, fy_node* key) {
  if (key == nullptr || fy_node_get_type(key) != FYNT_SCALAR) return {};
  return textOf(r, key);
}

// The text of a "!!binary" value. YAML lets it carry white space (the line
// breaks of a block scalar), which is skipped; the final padding may be
// left off.
bool decodeBinary(std::string_view in, std::string* out) {
  std::string compact;
  for (char c : in) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  }
  if (compact.size() % 4 != 0 && compact.find('=') == std::string::npos) {
    compact.append(4 - compact.size() % 4, '=');
  }
  return !base64Decode(compact, out);
}

// A text field: any scalar gives its characters as read; null leaves it empty.
Err readText(const Reader& r, fy_node* key, fy_node* value, std::string* dst) {
  if (isNull(r, value)) return Err::ok();
  std::string field = keyOf(r, key);
  if (fy_node_get_type(value) != FYNT_SCALAR) {
    return nodeError(r.diag, r.changed, value, key,
                     field + " must be a text, not " + kindOf(value));
  }
  std::string s = textOf(r, value);
  if (tagOf(value) == kTagBinary) {
    if (!decodeBinary(s, dst)) {
      return nodeError(r.diag, r.changed, value, key,
                       field + ": invalid base64 in !!binary value");
    }
    return Err::ok();
  }
  *dst = std::move(s);
  return Err::ok();
}

// `list` (named `what` in errors): null, or a sequence whose null items are
// dropped and whose every other item is a mapping, read by `readItem`.
template <typename Item, typename ReadItem>
Err readList(const Reader& r, const char* what, fy_node* key, fy_node* list,
             std::vector<Item>* out, ReadItem readItem) {
  if (isNull(r, list)) return Err::ok();
  if (fy_node_get_type(list) != FYNT_SEQUENCE) {
    return nodeError(r.diag, r.changed, list, key,
                     std::string(what) + " must be a sequence, not " + kindOf(list));
  }
  void* it = nullptr;
  while (fy_node* item = fy_node_sequence_iterate(list, &it)) {
    if (isNull(r, item)) continue;
    if (fy_node_get_type(item) != FYNT_MAPPING) {
      return nodeError(r.diag, r.changed, item, key,
                       std::string("an item of ") + what + " must be a mapping, not " +
                           kindOf(item));
    }
    Item x;
    if (Err e = readItem(item, &x)) return e;
    out->push_back(std::move(x));
  }
  return Err::ok();
}

// A key without a text field: an unknown one is noted, for a save to keep.
void noteUnknown(KeyPlace place, const std::string& name, std::vector<UnknownKey>* unknown) {
  if (!findConfigKey(place, name)) unknown->push_back({name});
}

Err readOutput(const Reader& r, fy_node* item, OutputItem* o) {
  void* it = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(item, &it)) {
    fy_node* key = fy_node_pair_key(pair);
    std::string name = keyOf(r, key);
    std::string* dst = outputTextField(o, name);
    if (dst == nullptr) {
      noteUnknown(KeyPlace::Output, name, &o->Unknown);
      continue;
    }
    fy_node* value = fy_node_pair_value(pair);
    if (Err e = readText(r, key, value, dst)) return e;
    // Only quotes (or an explicit !!str) make a mode text to every reader.
    if (name == "mode" && !isNull(r, value)) {
      o->ModeUnquoted = fy_node_get_style(value) == FYNS_PLAIN && tagOf(value) != kTagStr;
    }
  }
  return Err::ok();
}

Err readDomain(const Reader& r, fy_node* item, Domain* d) {
  void* it = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(item, &it)) {
    fy_node* key = fy_node_pair_key(pair);
    std::string name = keyOf(r, key);
    Err e;
    if (name == "outputs") {
      e = readList(r, "outputs", key, fy_node_pair_value(pair), &d->Outputs,
                   [&](fy_node* n, OutputItem* o) { return readOutput(r, n, o); });
    } else if (std::string* dst = domainTextField(d, name)) {
      e = readText(r, key, fy_node_pair_value(pair), dst);
    } else {
      noteUnknown(KeyPlace::Entry, name, &d->Unknown);
    }
    if (e) return e;
  }
  return Err::ok();
}

Err readDomains(const Reader& r, fy_node* key, fy_node* value, std::vector<Domain>* out) {
  return readList(r, "domains", key, value, out,
                  [&](fy_node* n, Domain* d) { return readDomain(r, n, d); });
}

Err readTop(const Reader& r, fy_node* root, ClientConfig* cfg) {
  if (isNull(r, root)) return Err::ok();
  if (fy_node_get_type(root) != FYNT_MAPPING) {
    return nodeError(r.diag, r.changed, root, nullptr,
                     "the document must be a mapping, not " + kindOf(root));
  }
  void* it = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(root, &it)) {
    fy_node* key = fy_node_pair_key(pair);
    fy_node* value = fy_node_pair_value(pair);
    std::string name = keyOf(r, key);
    Err e;
    if (name == "domains") {
      e = readDomains(r, key, value, &cfg->Domains);
    } else if (std::string* dst = configTextField(cfg, name)) {
      e = readText(r, key, value, dst);
    } else {
      noteUnknown(KeyPlace::Top, name, &cfg->Unknown);
    }
    if (e) return e;
  }
  return Err::ok();
}

// `msg` placed at byte `offset`, as 1-based line and column (in characters).
Err byteError(std::string_view text, size_t offset, std::string_view msg) {
  int line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    unsigned char c = text[i];
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return Err::of(located(line, column, msg));
}

// Applies the merge keys and resolves the aliases, unless their copies would
// grow the document past the bounds or a merge key's value cannot be merged.
Err resolve(fy_diag* diag, fy_document* doc, std::string_view text, YamlMerges* merges) {
  YamlAnchorIndex anchors = indexYamlAnchors(doc);
  YamlAliasCopies copies = yamlAliasCopies(doc, anchors, kYamlMaxAliasNodes, kYamlMaxAliasBytes);
  if (copies.nodes > kYamlMaxAliasNodes) {
    return Err::of("aliases expand to more than " + std::to_string(kYamlMaxAliasNodes) +
                   " nodes");
  }
  if (copies.bytes > kYamlMaxAliasBytes) {
    return Err::of("aliases expand to more than " + std::to_string(kYamlMaxAliasBytes >> 20) +
                   " MiB of text");
  }
  *merges = yamlApplyMergeKeys(doc, text, &anchors);
  if (fy_node_pair* bad = merges->invalid) {
    return nodeError(diag, merges->changed, fy_node_pair_value(bad), fy_node_pair_key(bad),
                     "invalid merge key value");
  }
  // Keys repeated as written were refused already; what is left (copies
  // for aliases, keys repeated through them) needs an alias. Our own
  // resolution and key check are linear; libfyaml's resolver, which
  // compares every key with every other, only gets what ours leaves (a
  // cycle, an alias naming nothing) and words the error.
  if (!merges->needsResolving) return Err::ok();
  // Only an alias key can repeat another once resolved: copies of whole
  // mappings were checked where they are written, and merges keep a
  // mapping's own keys.
  fy_node* repeated = nullptr;
  if (!merges->leftToResolver && yamlResolveAliases(doc, anchors, &repeated, &merges->changed)) {
    if (!repeated) return Err::ok();
    return nodeError(diag, merges->changed, repeated, nullptr, "duplicate key after resolving");
  }
  size_t before = errorCount(diag);
  if (fy_document_resolve(doc) != 0) return Err::of(collectedError(diag, before, "invalid YAML"));
  return Err::ok();
}

// Every line break (CR LF, CR or LF) as a line feed, as YAML reads them.
// libfyaml alone folds CR LF inside quoted texts wrongly ("a CR LF space"
// in quotes gives "a\n" where YAML says "a ").
std::string withLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// The checks before any YAML reading, and the text with every line break
// a line feed (`converted` holds it when the original had another kind).
Err prepare(std::string_view original, std::string* converted, std::string_view* text) {
  if (size_t bad = utf8ErrorAt(original); bad != std::string_view::npos) {
    return byteError(original, bad, "invalid UTF-8");
  }
  // YAML never allows a raw NUL; libfyaml takes one for the end of the text
  // (or crashes on it, after "? key:" and a tab).
  if (size_t nul = original.find('\0'); nul != std::string_view::npos) {
    return byteError(original, nul, "NUL byte");
  }
  *text = original;
  if (original.find('\r') != std::string_view::npos) {
    *converted = withLineFeeds(original);
    *text = *converted;
  }
  return Err::ok();
}

// The whole file as one libfyaml document, then our walk over it.
Err readDocument(std::string_view text, ClientConfig* out) {
  if (size_t at = yamlAnchorPastLimit(text, kYamlMaxAnchors); at != std::string_view::npos) {
    return byteError(text, at, "more than " + std::to_string(kYamlMaxAnchors) + " anchors");
  }
  // The reader never prints; its messages are collected and worded here.
  YamlParser yp;
  if (!openYamlParser(text, true, &yp)) return Err::of("cannot set up the YAML reader");
  fy_parser* parser = yp.parser.get();
  fy_diag* diag = yp.diag.get();

  // No document at all (empty file, only comments) reads as an empty config.
  DocumentPtr doc(fy_parse_load_document(parser), DocumentFree{parser});
  if (fy_parser_get_stream_error(parser)) {
    return Err::of(collectedError(diag, 0, "invalid YAML"));
  }
  ClientConfig cfg;
  if (doc) {
    fy_node* mapping = nullptr;
    if (fy_node* key = yamlRepeatedKey(text, fy_document_root(doc.get()), &mapping)) {
      return nodeError(diag, {}, key, nullptr, "duplicate key");
    }
    YamlMerges merges;
    if (Err e = resolve(diag, doc.get(), text, &merges)) return e;
    if (Err e = readTop({diag, text, merges.changed}, fy_document_root(doc.get()), &cfg))
      return e;
    // One configuration per file: a second document is an error.
    DocumentPtr next(fy_parse_load_document(parser), DocumentFree{parser});
    if (fy_parser_get_stream_error(parser)) {
      return Err::of(collectedError(diag, 0, "invalid YAML"));
    }
    if (next) {
      const fy_mark* m = fy_document_state_start_mark(fy_document_get_document_state(next.get()));
      return Err::of(m ? located(m->line + 1, m->column + 1, "more than one document")
                       : std::string("more than one document"));
    }
  }
  *out = std::move(cfg);
  return Err::ok();
}

// The sources of the unknown keys the reader noted, if any.
Err keepSources(std::string_view text, ClientConfig* cfg) {
  if (firstUnkeptKey(*cfg)) keepUnknownKeySources(text, cfg);
  return Err::ok();
}

}  // namespace

Err parseConfigYaml(std::string_view original, ClientConfig* out) {
  std::string converted;
  std::string_view text;
  if (Err e = prepare(original, &converted, &text)) return e;
  // The everyday shape costs no document; anything else is read whole.
  if (readConfigYamlStream(text, out)) return keepSources(text, out);
  if (text.size() > kYamlMaxDocumentBytes) {
    return Err::of("over " + std::to_string(kYamlMaxDocumentBytes >> 20) +
                   " MiB, a configuration must be plain YAML (no anchors, aliases, merge keys"
                   " or tags) and free of errors: this one is not, and errors are placed only"
                   " in smaller files");
  }
  if (Err e = readDocument(text, out)) return e;
  return keepSources(text, out);
}

Err parseConfigYamlDocument(std::string_view original, ClientConfig* out) {
  std::string converted;
  std::string_view text;
  if (Err e = prepare(original, &converted, &text)) return e;
  if (Err e = readDocument(text, out)) return e;
  return keepSources(text, out);
}
