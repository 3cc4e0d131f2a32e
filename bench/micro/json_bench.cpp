// JSON work per entry: the reply envelope of a fetch, and the expiry read
// from a details file as the server writes it (about 6 KB, with the key's
// modulus as a plain integer of some 600 digits).
#include "json_record.h"
#include "micro_fixtures.h"

#include <benchmark/benchmark.h>

namespace {

void BM_DecodeResult_8KBPayload(benchmark::State& state) {
  const std::string data = micro::encryptedData(micro::randomBytes(32), micro::randomBytes(8192));
  const std::string body = "{\"Code\": 200, \"Msg\": \"\", \"Data\": \"" + data + "\"}";
  for (auto _ : state) {
    Result r;
    Err e = decodeResult(body, &r);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeResult_8KBPayload);

void BM_DecodeCertInfo_NotAfter(benchmark::State& state) {
  const std::string details = micro::dataFile("details.json");
  Err err;
  if (!decodeCertInfo(details, &err).hasNotAfter) {
    state.SkipWithError("the details fixture has no Info.NotAfter");
    return;
  }
  for (auto _ : state) {
    CertInfoText c = decodeCertInfo(details, &err);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * details.size()));
}
BENCHMARK(BM_DecodeCertInfo_NotAfter);

}  // namespace
