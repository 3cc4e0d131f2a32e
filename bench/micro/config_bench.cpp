// The configuration with 1,000 entries: parsing, encoding, and a whole
// save through the safe replacement (written beside, flushed, renamed).
#include "config.h"
#include "variable.h"
#include "yaml/yaml_read.h"
#include "yaml/yaml_write.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>

namespace {

ClientConfig thousandEntries() {
  ClientConfig c;
  c.Server = "https://certs.example.com:8443";
  c.RsaPublicKey = std::string(360, 'A') + "IDAQAB";
  for (int i = 0; i < 1000; i++) {
    std::string n = "web-" + std::to_string(i) + ".example.com";
    std::string dir = "/data/cert/" + n + "/";
    c.Domains.push_back({n, dir + "fullchain.pem", dir + "privkey.pem", dir + "info.json"});
  }
  return c;
}

// Reads `text` once per iteration.
void parseEach(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    ClientConfig c;
    Err e = parseConfigYaml(text, &c);
    if (e) state.SkipWithError(e.text.c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseConfigYaml_1000(benchmark::State& state) {
  parseEach(state, encodeConfigYaml(thousandEntries()));
}
BENCHMARK(BM_ParseConfigYaml_1000);

// One mapping of 40,000 keys and one alias: the alias takes the whole
// document path, where every key must be checked against the others.
void BM_ParseConfigYaml_WideMappingOneAlias(benchmark::State& state) {
  std::string text = "server: &s https://certs.example.com:8443\ndomains:\n    - name: *s\n";
  for (int i = 0; i < 40000; i++) text += "k" + std::to_string(i) + ": v\n";
  parseEach(state, text);
}
BENCHMARK(BM_ParseConfigYaml_WideMappingOneAlias)->Unit(benchmark::kMillisecond);

// The same mapping without the alias: the event-stream reader takes it and
// checks each key against the others as it goes.
void BM_ParseConfigYaml_WideMapping(benchmark::State& state) {
  std::string text = "server: https://certs.example.com:8443\ndomains:\n    - name: a\n";
  for (int i = 0; i < 40000; i++) text += "k" + std::to_string(i) + ": v\n";
  parseEach(state, text);
}
BENCHMARK(BM_ParseConfigYaml_WideMapping)->Unit(benchmark::kMillisecond);

// As many anchors as a file may define, each named by about 500 aliases:
// every alias is looked up, copied and its node freed.
void BM_ParseConfigYaml_ManyAnchorsAndAliases(benchmark::State& state) {
  std::string text = "server: https://certs.example.com:8443\ndomains:\n    - name: a\n";
  for (int i = 0; i < 200; i++) text += "a" + std::to_string(i) + ": &x" + std::to_string(i) + " v\n";
  for (int i = 0; i < 99000; i++) text += "b" + std::to_string(i) + ": *x" + std::to_string(i % 200) + "\n";
  parseEach(state, text);
}
BENCHMARK(BM_ParseConfigYaml_ManyAnchorsAndAliases)->Unit(benchmark::kMillisecond);

// One merge key naming 100,000 mappings written in place.
void BM_ParseConfigYaml_LongMergeList(benchmark::State& state) {
  std::string text = "server: https://certs.example.com:8443\ndomains:\n    - name: a\nm: {<<: [{k0: v}";
  for (int i = 1; i < 100000; i++) text += ", {k" + std::to_string(i) + ": v}";
  parseEach(state, text + "]}\n");
}
BENCHMARK(BM_ParseConfigYaml_LongMergeList)->Unit(benchmark::kMillisecond);

void BM_EncodeConfigYaml_1000(benchmark::State& state) {
  const ClientConfig cfg = thousandEntries();
  for (auto _ : state) {
    std::string text = encodeConfigYaml(cfg);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_EncodeConfigYaml_1000);

void BM_WriteConfig_1000(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("talven-micro-" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("TALVEN_CONF_FILE", (dir / "config.yml").c_str(), 1);
  clientConfig = thousandEntries();
  for (auto _ : state) WriteConfig();
  unsetenv("TALVEN_CONF_FILE");
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteConfig_1000)->Unit(benchmark::kMillisecond);

}  // namespace
