// JSON work per entry: the reply envelope of a fetch, the decrypted payload,
// and the expiry read from a details file as the server writes it (about
// 6 KB, with the key's modulus as a plain integer of some 600 digits). Each
// runs through the public decoder (the fast reader, which answers for all
// of these) and through the full reader alone, for comparison.
#include "json/json_bind.h"
#include "json/json_record.h"
#include "json/json_record_fields.h"
#include "micro_fixtures.h"

#include <benchmark/benchmark.h>

namespace {

const std::string& envelope() {
  static const std::string body =
      "{\"Code\": 200, \"Msg\": \"\", \"Data\": \"" +
      micro::encryptedData(micro::randomBytes(32), micro::randomBytes(8192)) + "\"}";
  return body;
}

// A payload shaped like the server's: PEM texts with escaped line breaks and
// the details file as a JSON string.
const std::string& payload() {
  static const std::string text = [] {
    auto pem = [](const std::string& label, size_t bytes) {
      std::string b64 = base64Encode(micro::randomBytes(bytes));
      std::string s = "-----BEGIN " + label + "-----\\n";
      for (size_t i = 0; i < b64.size(); i += 64) s += b64.substr(i, 64) + "\\n";
      return s + "-----END " + label + "-----\\n";
    };
    std::string info;
    for (char c : micro::dataFile("details.json")) {
      if (c == '"' || c == '\\') info += '\\';
      if (c != '\n') info += c;
    }
    return "{\"fullchain\":\"" + pem("CERTIFICATE", 1400) + pem("CERTIFICATE", 1100) +
           "\",\"key\":\"" + pem("PRIVATE KEY", 1200) + "\",\"info\":\"" + info + "\"}";
  }();
  return text;
}

void BM_DecodeResult_8KBPayload(benchmark::State& state) {
  const std::string& body = envelope();
  for (auto _ : state) {
    Result r;
    Err e = decodeResult(body, &r);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeResult_8KBPayload);

void BM_DecodeResult_8KBPayload_FullReader(benchmark::State& state) {
  const std::string& body = envelope();
  for (auto _ : state) {
    Result r;
    JsonDecode d = decodeJson(body, resultTarget(&r));
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeResult_8KBPayload_FullReader);

void BM_DecodeDomainData(benchmark::State& state) {
  const std::string& text = payload();
  for (auto _ : state) {
    DomainData d;
    Err e = decodeDomainData(text, &d);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeDomainData);

void BM_DecodeDomainData_FullReader(benchmark::State& state) {
  const std::string& text = payload();
  for (auto _ : state) {
    DomainData d;
    JsonDecode r = decodeJson(text, domainDataTarget(&d));
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeDomainData_FullReader);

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

void BM_DecodeCertInfo_NotAfter_FullReader(benchmark::State& state) {
  const std::string details = micro::dataFile("details.json");
  for (auto _ : state) {
    CertInfoText c;
    JsonDecode d = decodeJson(details, certInfoTarget(&c));
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * details.size()));
}
BENCHMARK(BM_DecodeCertInfo_NotAfter_FullReader);

}  // namespace
