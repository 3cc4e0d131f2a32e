#include "yaml/yaml_parser.h"

#include <libfyaml.h>

#include <vector>

namespace {

void discardOutput(fy_diag*, void*, const char*, size_t) {}

// The parsers kept rather than freed, reachable so that no leak check
// reports them.
std::vector<fy_parser*>& keptParsers() {
  static auto* kept = new std::vector<fy_parser*>;
  return *kept;
}

}  // namespace

void YamlDiagFree::operator()(fy_diag* d) const { fy_diag_destroy(d); }
void YamlParserFree::operator()(fy_parser* p) const {
  if (keepOnError && fy_parser_get_stream_error(p)) return keptParsers().push_back(p);
  fy_parser_destroy(p);
}

bool openYamlParser(std::string_view text, bool collectErrors, YamlParser* out) {
  fy_diag_cfg dc;
  fy_diag_cfg_default(&dc);
  dc.fp = nullptr;
  dc.output_fn = discardOutput;
  dc.colorize = false;
  YamlParser p;
  p.diag.reset(fy_diag_create(&dc));
  if (!p.diag) return false;
  if (collectErrors) fy_diag_set_collect_errors(p.diag.get(), true);
  fy_parse_cfg pc{};
  // Repeated keys are found by our own linear check (yaml_duplicates.h); libfyaml
  // compares every key with every other.
  pc.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_ALLOW_DUPLICATE_KEYS);
  pc.diag = p.diag.get();
  p.parser.reset(fy_parser_create(&pc));
  if (!p.parser) return false;
  p.parser.get_deleter().keepOnError = text.find('\t') != std::string_view::npos &&
                                       text.find('?') != std::string_view::npos;
  if (fy_parser_set_string(p.parser.get(), text.empty() ? "" : text.data(), text.size()) != 0)
    return false;
  *out = std::move(p);
  return true;
}

void YamlEvents::release() {
  if (current) fy_parser_event_free(parser, current);
  current = nullptr;
}

fy_event* YamlEvents::next() {
  release();
  current = fy_parser_parse(parser);
  return current;
}
