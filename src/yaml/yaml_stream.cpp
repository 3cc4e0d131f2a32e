// Every function here answers "still the everyday shape?": false hands the
// file to the document reader, which gives the result and every error text.
#include "yaml/yaml_stream.h"

#include "yaml/config_keys.h"
#include "yaml/yaml_parser.h"
#include "yaml/yaml_scalar.h"

#include <libfyaml.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Events = YamlEvents;

// An untagged scalar without an anchor: the only scalars read here.
bool isPlainScalar(const fy_event* ev) {
  return ev && ev->type == FYET_SCALAR && !ev->scalar.anchor && !ev->scalar.tag;
}

bool isPlainStart(const fy_event* ev, fy_event_type type) {
  if (!ev || ev->type != type) return false;
  if (type == FYET_MAPPING_START) return !ev->mapping_start.anchor && !ev->mapping_start.tag;
  return !ev->sequence_start.anchor && !ev->sequence_start.tag;
}

// A scalar's text, as the document reader takes it (see textOf there).
std::string scalarText(const Events& e, const fy_event* ev) { return yamlEventScalarText(e.source, ev); }

// YAML's null forms for an untagged scalar: plain and empty, ~ or null.
bool isNullScalar(const Events& e, const fy_event* ev) {
  fy_token* t = ev->scalar.value;
  if (t && fy_token_scalar_style(t) != FYSS_PLAIN) return false;
  std::string s = scalarText(e, ev);
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// The value of a text field: null leaves it as it is.
bool readTextValue(const Events& e, const fy_event* ev, std::string* dst) {
  if (!isPlainScalar(ev)) return false;
  if (!isNullScalar(e, ev)) *dst = scalarText(e, ev);
  return true;
}

// The keys of one mapping read so far: a short list for the everyday
// mapping, a hash set once it grows, so that a mapping of any width reads
// in linear time.
class SeenKeys {
 public:
  // False when `key` was seen before; otherwise remembers it.
  bool add(std::string key) {
    if (many_.empty()) {
      for (const std::string& k : few_)
        if (k == key) return false;
      if (few_.size() < kListed) {
        few_.push_back(std::move(key));
        return true;
      }
      many_.reserve(2 * kListed);
      for (std::string& k : few_) many_.insert(std::move(k));
      few_.clear();
    }
    return many_.insert(std::move(key)).second;
  }

 private:
  static constexpr size_t kListed = 16;
  std::vector<std::string> few_;
  std::unordered_set<std::string> many_;
};

// Reads one mapping's pairs up to its end, handing each value event to
// `value` with its key. Keys must be distinct, non-empty scalars and no
// merge key: the document reader decides about anything else.
template <typename OnValue>
bool readMapping(Events& e, OnValue value) {
  SeenKeys keys;
  for (;;) {
    fy_event* ev = e.next();
    if (ev && ev->type == FYET_MAPPING_END) return true;
    if (!isPlainScalar(ev)) return false;
    std::string key = scalarText(e, ev);
    if (key.empty() || key == "<<") return false;
    if (!keys.add(key) || !value(key, e.next())) return false;
  }
}

// Null, or a sequence of mappings and nulls (nulls are dropped); each
// mapping is read by `readItem`.
template <typename Item, typename ReadItem>
bool readList(Events& e, const fy_event* ev, std::vector<Item>* out, ReadItem readItem) {
  if (isPlainScalar(ev)) return isNullScalar(e, ev);
  if (!isPlainStart(ev, FYET_SEQUENCE_START)) return false;
  for (;;) {
    fy_event* item = e.next();
    if (item && item->type == FYET_SEQUENCE_END) return true;
    if (isPlainScalar(item)) {
      if (!isNullScalar(e, item)) return false;
      continue;
    }
    if (!isPlainStart(item, FYET_MAPPING_START)) return false;
    Item x;
    if (!readItem(&x)) return false;
    out->push_back(std::move(x));
  }
}

// The value of a key without a text field: an unknown key is noted, for a
// save to keep it.
bool readOtherValue(KeyPlace place, const std::string& key, const fy_event* ev,
                    std::vector<UnknownKey>* unknown) {
  if (!isPlainScalar(ev)) return false;
  if (!findConfigKey(place, key)) unknown->push_back({key});
  return true;
}

bool readOutput(Events& e, OutputItem* o) {
  return readMapping(e, [&](const std::string& key, fy_event* ev) {
    std::string* dst = outputTextField(o, key);
    if (!dst) return readOtherValue(KeyPlace::Output, key, ev, &o->Unknown);
    if (!readTextValue(e, ev, dst)) return false;
    if (key == "mode" && !isNullScalar(e, ev))
      o->ModeUnquoted = fy_token_scalar_style(ev->scalar.value) == FYSS_PLAIN;
    return true;
  });
}

bool readDomain(Events& e, Domain* d) {
  return readMapping(e, [&](const std::string& key, fy_event* ev) {
    if (key == "outputs")
      return readList(e, ev, &d->Outputs, [&](OutputItem* o) { return readOutput(e, o); });
    std::string* dst = domainTextField(d, key);
    return dst ? readTextValue(e, ev, dst) : readOtherValue(KeyPlace::Entry, key, ev, &d->Unknown);
  });
}

bool readDomains(Events& e, const fy_event* ev, std::vector<Domain>* out) {
  return readList(e, ev, out, [&](Domain* d) { return readDomain(e, d); });
}

bool readTop(Events& e, ClientConfig* cfg) {
  return readMapping(e, [&](const std::string& key, fy_event* ev) {
    if (key == "domains") return readDomains(e, ev, &cfg->Domains);
    std::string* dst = configTextField(cfg, key);
    return dst ? readTextValue(e, ev, dst) : readOtherValue(KeyPlace::Top, key, ev, &cfg->Unknown);
  });
}

bool expect(Events& e, fy_event_type type) {
  fy_event* ev = e.next();
  return ev && ev->type == type;
}

}  // namespace

bool readConfigYamlStream(std::string_view text, ClientConfig* out) {
  // Errors are the document reader's to report: none are printed or kept.
  YamlParser yp;
  if (!openYamlParser(text, false, &yp)) return false;
  fy_parser* parser = yp.parser.get();
  Events e{parser, text};
  if (!expect(e, FYET_STREAM_START)) return false;
  fy_event* ev = e.next();
  if (!ev || ev->type != FYET_DOCUMENT_START) return false;
  fy_document_state* ds = ev->document_start.document_state;
  if (ds && (fy_document_state_version_explicit(ds) || fy_document_state_tags_explicit(ds)))
    return false;
  if (!isPlainStart(e.next(), FYET_MAPPING_START)) return false;
  ClientConfig cfg;
  if (!readTop(e, &cfg)) return false;
  if (!expect(e, FYET_DOCUMENT_END) || !expect(e, FYET_STREAM_END)) return false;
  if (e.next() != nullptr || fy_parser_get_stream_error(parser)) return false;
  *out = std::move(cfg);
  return true;
}
