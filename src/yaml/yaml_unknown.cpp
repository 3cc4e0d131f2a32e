// The sources come from one more pass over the file's events, made only
// when a reader found an unknown key: files without one cost nothing more.
#include "yaml/yaml_unknown.h"

#include "yaml/yaml_parser.h"
#include "yaml/yaml_scalar.h"

#include <libfyaml.h>

#include <algorithm>
#include <unordered_map>

namespace {

// The pairs written in place in one mapping, by key.
struct Pair {
  std::string name;
  std::string source;  // empty: cannot be kept
};

// One mapping of the file as written: its unknown pairs and, for the top
// and for entries, the items of its list (`domains`, `outputs`). `opaque`
// for an item that is not written in place (an alias).
struct Mapping {
  bool opaque = false;
  std::vector<Pair> pairs;
  std::vector<Mapping> items;
};

using Events = YamlEvents;

bool isQuoted(fy_token* t) {
  fy_scalar_style s = t ? fy_token_scalar_style(t) : FYSS_ANY;
  return s == FYSS_SINGLE_QUOTED || s == FYSS_DOUBLE_QUOTED;
}

std::string scalarText(const Events& e, const fy_event* ev) { return yamlEventScalarText(e.source, ev); }

// Where a value's text ends: the furthest end of its events that have a
// width (a block collection ends where the next token starts, so its own
// end says nothing), past a closing quote. `keepable` turns false for an
// alias, and for a block scalar whose kept trailing line breaks would be
// lost with the trailing blank lines.
struct ValueEnd {
  size_t end = 0;
  bool keepable = true;

  void see(const Events& e, const fy_event* ev) {
    if (ev->type == FYET_ALIAS) keepable = false;
    const fy_mark* from = fy_event_start_mark(const_cast<fy_event*>(ev));
    const fy_mark* to = fy_event_end_mark(const_cast<fy_event*>(ev));
    if (!from || !to || to->input_pos <= from->input_pos) return;
    size_t at = to->input_pos;
    if (ev->type == FYET_SCALAR) {
      fy_token* t = ev->scalar.value;
      if (isQuoted(t) && at < e.source.size() && (e.source[at] == '"' || e.source[at] == '\''))
        ++at;
      fy_scalar_style s = t ? fy_token_scalar_style(t) : FYSS_ANY;
      if ((s == FYSS_LITERAL || s == FYSS_FOLDED) && scalarText(e, ev).ends_with("\n\n"))
        keepable = false;
    }
    end = std::max(end, at);
  }
};

// Skips the rest of the value that `ev` starts, noting its end.
bool skipValue(Events& e, fy_event* ev, ValueEnd* v) {
  int depth = 0;
  for (;;) {
    if (!ev) return false;
    v->see(e, ev);
    if (ev->type == FYET_MAPPING_START || ev->type == FYET_SEQUENCE_START) ++depth;
    if (ev->type == FYET_MAPPING_END || ev->type == FYET_SEQUENCE_END) --depth;
    if (depth == 0) return true;
    ev = e.next();
  }
}

size_t lineStart(std::string_view s, size_t at) {
  size_t nl = s.rfind('\n', at == 0 ? 0 : at - 1);
  return at == 0 || nl == std::string_view::npos ? 0 : nl + 1;
}

// The pair's text from `from` to `to` with a comment closing its last line,
// each later line less `column` spaces; empty when a line cannot move.
std::string pairSource(std::string_view s, size_t from, size_t to) {
  size_t column = from - lineStart(s, from);
  if (lineStart(s, from) == 0 && s.starts_with("\xEF\xBB\xBF")) column -= 3;  // the byte order mark
  size_t eol = s.find('\n', to);
  if (eol == std::string_view::npos) eol = s.size();
  std::string_view rest = s.substr(to, eol - to);
  size_t mark = rest.find_first_not_of(" \t");
  if (mark != std::string_view::npos && rest[mark] == '#') to = eol;
  std::string_view text = s.substr(from, to - from);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  std::string out;
  size_t pos = 0;
  for (bool first = true; pos <= text.size(); first = false) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    if (!first) {
      out += '\n';
      size_t lead = line.find_first_not_of(' ');
      if (lead == std::string_view::npos) lead = line.size();
      if (lead >= column) line.remove_prefix(column);
      else if (lead == line.size() || line[lead] == '#') line.remove_prefix(lead);
      else return {};  // less indented than its key: flow text that cannot move
    }
    out += line;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// A key without a value ("x:" alone) ends at its colon.
size_t pastColon(std::string_view s, size_t keyEnd) {
  size_t i = keyEnd;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i < s.size() && s[i] == ':' ? i + 1 : std::string_view::npos;
}

bool readMapping(Events& e, KeyPlace place, Mapping* m);

// A list's items: mappings read in place, aliases opaque, null items
// dropped as the readers drop them.
bool readItems(Events& e, KeyPlace place, Mapping* m) {
  for (;;) {
    fy_event* ev = e.next();
    if (!ev) return false;
    if (ev->type == FYET_SEQUENCE_END) return true;
    if (ev->type == FYET_SCALAR) continue;  // a null: anything else did not read
    Mapping item;
    if (ev->type == FYET_MAPPING_START) {
      if (!readMapping(e, place, &item)) return false;
    } else {
      item.opaque = true;
      ValueEnd ignored;
      if (!skipValue(e, ev, &ignored)) return false;
    }
    m->items.push_back(std::move(item));
  }
}

bool readPair(Events& e, KeyPlace place, fy_event* key, Mapping* m) {
  bool scalarKey = key->type == FYET_SCALAR;
  std::string name = scalarKey ? scalarText(e, key) : std::string();
  bool plainKey = scalarKey && !key->scalar.anchor && !key->scalar.tag;
  const fy_mark* from = fy_event_start_mark(key);
  const fy_mark* to = fy_event_end_mark(key);
  size_t keyStart = from ? from->input_pos : 0, keyEnd = to ? to->input_pos : 0;
  if (scalarKey && isQuoted(key->scalar.value)) --keyStart, ++keyEnd;
  ValueEnd keyEndSeen;
  if (!scalarKey && !skipValue(e, key, &keyEndSeen)) return false;
  fy_event* value = e.next();
  if (!value) return false;
  if (name == "<<" || (scalarKey && findConfigKey(place, name))) {
    bool list = value->type == FYET_SEQUENCE_START;
    if (list && place == KeyPlace::Top && name == "domains") return readItems(e, KeyPlace::Entry, m);
    if (list && place == KeyPlace::Entry && name == "outputs")
      return readItems(e, KeyPlace::Output, m);
    ValueEnd ignored;
    return skipValue(e, value, &ignored);
  }
  ValueEnd v;
  if (!skipValue(e, value, &v)) return false;
  size_t end = v.end > keyEnd ? v.end : pastColon(e.source, keyEnd);
  bool keepable = plainKey && v.keepable && from && to && end != std::string_view::npos;
  m->pairs.push_back({name, keepable ? pairSource(e.source, keyStart, end) : std::string()});
  return true;
}

bool readMapping(Events& e, KeyPlace place, Mapping* m) {
  for (;;) {
    fy_event* ev = e.next();
    if (!ev) return false;
    if (ev->type == FYET_MAPPING_END) return true;
    if (!readPair(e, place, ev, m)) return false;
  }
}

// Sets each key's source from the pair of its name written in `m` (taken
// from it); by a hash of the names, as a mapping may hold any number.
void attach(Mapping& m, std::vector<UnknownKey>* keys) {
  if (m.opaque || keys->empty()) return;
  std::unordered_map<std::string_view, std::string*> byName;
  byName.reserve(m.pairs.size());
  for (Pair& p : m.pairs) byName.emplace(p.name, &p.source);
  for (UnknownKey& k : *keys) {
    auto at = byName.find(k.name);
    if (at != byName.end()) k.source = std::move(*at->second);
  }
}

}  // namespace

void keepUnknownKeySources(std::string_view text, ClientConfig* cfg) {
  YamlParser yp;
  if (!openYamlParser(text, false, &yp)) return;
  Events e{yp.parser.get(), text};
  Mapping top;
  fy_event* ev = e.next();
  while (ev && ev->type != FYET_MAPPING_START && ev->type != FYET_STREAM_END &&
         ev->type != FYET_SCALAR && ev->type != FYET_SEQUENCE_START)
    ev = e.next();
  if (!ev || ev->type != FYET_MAPPING_START || !readMapping(e, KeyPlace::Top, &top)) return;
  attach(top, &cfg->Unknown);
  if (top.items.size() != cfg->Domains.size()) return;
  for (size_t i = 0; i < top.items.size(); ++i) {
    Mapping& entry = top.items[i];
    Domain& d = cfg->Domains[i];
    attach(entry, &d.Unknown);
    if (entry.opaque || entry.items.size() != d.Outputs.size()) continue;
    for (size_t j = 0; j < entry.items.size(); ++j) attach(entry.items[j], &d.Outputs[j].Unknown);
  }
}

void writeUnknownKeys(const std::vector<UnknownKey>& keys, size_t indent, std::string* out) {
  const std::string pad(indent, ' ');
  for (const UnknownKey& k : keys) {
    if (k.source.empty()) continue;
    size_t pos = 0;
    for (;;) {
      size_t nl = k.source.find('\n', pos);
      std::string_view line = std::string_view(k.source).substr(pos, nl - pos);
      if (!line.empty()) *out += pad;
      *out += line;
      *out += '\n';
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
}

void forEachUnknownKey(const ClientConfig& cfg,
                       const std::function<void(KeyPlace, const UnknownKey&)>& visit) {
  for (const UnknownKey& k : cfg.Unknown) visit(KeyPlace::Top, k);
  for (const Domain& d : cfg.Domains) {
    for (const UnknownKey& k : d.Unknown) visit(KeyPlace::Entry, k);
    for (const OutputItem& o : d.Outputs)
      for (const UnknownKey& k : o.Unknown) visit(KeyPlace::Output, k);
  }
}

bool sameUnknownKeys(const ClientConfig& a, const ClientConfig& b) {
  if (a.Unknown != b.Unknown || a.Domains.size() != b.Domains.size()) return false;
  for (size_t i = 0; i < a.Domains.size(); ++i) {
    const Domain& x = a.Domains[i];
    const Domain& y = b.Domains[i];
    if (x.Unknown != y.Unknown || x.Outputs.size() != y.Outputs.size()) return false;
    for (size_t j = 0; j < x.Outputs.size(); ++j)
      if (x.Outputs[j].Unknown != y.Outputs[j].Unknown) return false;
  }
  return true;
}

const UnknownKey* firstUnkeptKey(const ClientConfig& cfg) {
  const UnknownKey* found = nullptr;
  forEachUnknownKey(cfg, [&](KeyPlace, const UnknownKey& k) {
    if (!found && k.source.empty()) found = &k;
  });
  return found;
}

std::string unknownKeyText(KeyPlace place, std::string_view name) {
  static constexpr std::string_view kWhere[] = {"", " in an entry of domains",
                                                " in an item of outputs"};
  return "unknown key \"" + std::string(name) + "\"" +
         std::string(kWhere[static_cast<int>(place)]) + " (the nearest known key is \"" +
         std::string(nearestConfigKey(place, name)->name) + "\")";
}
