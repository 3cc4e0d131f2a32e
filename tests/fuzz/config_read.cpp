// The configuration reader on arbitrary file contents. Whatever it accepts
// must also survive a save: written back and read again it is the same,
// unknown keys included, or the save is refused.
// The everyday shapes are read from the event stream, everything else as a
// whole document: both roads must give the same result for every input.
#include "base/encoding.h"
#include "fuzz_util.h"
#include "yaml/yaml_read.h"
#include "yaml/yaml_unknown.h"
#include "yaml/yaml_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClientConfig cfg;
  Err e = parseConfigYaml(fuzz::view(data, size), &cfg);
  ClientConfig byDocument;
  Err eDocument = parseConfigYamlDocument(fuzz::view(data, size), &byDocument);
  fuzz::check(e.text == eDocument.text && bool(e) == bool(eDocument),
              "the stream and the document reader disagree on an error",
              "stream:   " + e.text + "\ndocument: " + eDocument.text);
  if (e) return 0;
  fuzz::check(fuzz::sameConfig(cfg, byDocument), "the stream and the document reader read apart",
              "stream:   " + fuzz::shown(cfg) + "\ndocument: " + fuzz::shown(byDocument));

  fuzz::check(sameUnknownKeys(cfg, byDocument),
              "the stream and the document reader keep different unknown keys",
              std::string(fuzz::view(data, size)));
  std::string saved;
  if (encodeConfigYamlKeeping(cfg, &saved)) return 0;  // refused, naming the key
  fuzz::check(isValidUtf8(saved), "the written file is not UTF-8", saved);
  ClientConfig again;
  Err e2 = parseConfigYaml(saved, &again);
  fuzz::check(!e2, "the written file does not read back", e2.text + "\n" + saved);
  fuzz::check(fuzz::sameConfig(fuzz::asSaved(cfg), fuzz::asSaved(again)),
              "the written file reads back different",
              "read:  " + fuzz::shown(cfg) + "\nagain: " + fuzz::shown(again) + "\n" + saved);
  fuzz::check(sameUnknownKeys(cfg, again), "the written file loses an unknown key", saved);
  return 0;
}
