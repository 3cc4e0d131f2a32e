// The configuration writer on records of arbitrary byte strings (invalid
// UTF-8, controls and NUL included): the file it writes is UTF-8 and reads
// back as an equal record.
#include "base/encoding.h"
#include "fuzz_util.h"
#include "yaml/yaml_read.h"
#include "yaml/yaml_write.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  ClientConfig cfg;
  cfg.Server = in.text();
  cfg.RsaPublicKey = in.text();
  cfg.RenewBefore = in.text();
  cfg.Reload = in.text();
  while (!in.empty() && cfg.Domains.size() < 8) {
    Domain d;
    d.Name = in.text();
    d.CertFile = in.text();
    d.KeyFile = in.text();
    d.InfoFile = in.text();
    d.Reload = in.text();
    // Then as many outputs as the next text is long, up to three.
    for (size_t n = std::min<size_t>(in.text().size(), 3); n > 0; --n) {
      OutputItem o;
      for (std::string* field : {&o.Path, &o.Format, &o.Owner, &o.Group, &o.Mode, &o.PasswordFile})
        *field = in.text();
      d.Outputs.push_back(std::move(o));
    }
    cfg.Domains.push_back(std::move(d));
  }

  std::string saved = encodeConfigYaml(cfg);
  fuzz::check(isValidUtf8(saved), "the written file is not UTF-8", saved);
  fuzz::check(!saved.empty() && saved.back() == '\n', "the written file lacks its final line feed",
              saved);
  ClientConfig again;
  Err e = parseConfigYaml(saved, &again);
  fuzz::check(!e, "the written file does not read back",
              e.text + "\n" + fuzz::shown(cfg) + "\n" + saved);
  fuzz::check(fuzz::sameConfig(cfg, fuzz::asSaved(again)), "the written file reads back different",
              "wrote: " + fuzz::shown(cfg) + "\nread:  " + fuzz::shown(again) + "\n" + saved);
  return 0;
}
