/*
 * Collects every reason a loaded configuration is refused: the renewbefore, staleafter and
 * runtimeout texts are parsed, then each entry's three file paths are length-checked and its
 * outputs resolved, then the prometheus path is checked, in that order.
 */
#include "config_rules.h"

#include "base/output_spec.h"
#include "base/renewal.h"
#include "platform/platform.h"

namespace {

// A path the system would refuse on every run: said once, at load.
void checkLength(const std::string& where, const std::string& path,
                 std::vector<std::string>* out) {
  if (Err e = checkPathLength(path)) out->push_back(where + ": " + e.text);
}

}  // namespace

std::vector<std::string> configRefusals(const ClientConfig& cfg) {
  std::vector<std::string> out;
  // Only the error texts of the three parses are kept; the parsed value itself is not used here.
  int64_t window = 0;
  if (Err e = parseRenewBefore(cfg.RenewBefore, &window)) out.push_back(e.text);
  if (Err e = parseStaleAfter(cfg.StaleAfter, &window)) out.push_back(e.text);
  if (Err e = parseRunTimeout(cfg.RunTimeout, &window)) out.push_back(e.text);
  for (const Domain& d : cfg.Domains) {
    checkLength("entry " + d.Name + ", certfile", d.CertFile, &out);
    checkLength("entry " + d.Name + ", keyfile", d.KeyFile, &out);
    checkLength("entry " + d.Name + ", infofile", d.InfoFile, &out);
    checkEntryOutputs(d, &out);
  }
  checkLength("prometheus", cfg.Prometheus, &out);
  return out;
}
