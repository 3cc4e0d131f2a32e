#include "yaml/yaml_parser.h"

#include <libfyaml.h>

namespace {

void discardOutput(fy_diag*, void*, const char*, size_t) {}

}  // namespace

void YamlDiagFree::operator()(fy_diag* d) const { fy_diag_destroy(d); }
void YamlParserFree::operator()(fy_parser* p) const { fy_parser_destroy(p); }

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
  if (fy_parser_set_string(p.parser.get(), text.empty() ? "" : text.data(), text.size()) != 0)
    return false;
  *out = std::move(p);
  return true;
}
