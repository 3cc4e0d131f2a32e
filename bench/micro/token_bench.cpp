// The per-request crypto: a fresh token encrypted under the server's
// RSA-2048 key, and the decryption of an 8 KB reply under that token.
#include "micro_fixtures.h"
#include "token.h"

#include <benchmark/benchmark.h>

namespace {

void BM_GenToken_Rsa2048(benchmark::State& state) {
  const std::string key = micro::rsaPublicKeyText();
  for (auto _ : state) {
    TokenPair t;
    if (Err e = GenToken(key, &t)) state.SkipWithError(e.text.c_str());
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_GenToken_Rsa2048);

void BM_DecryptByToken_8KB(benchmark::State& state) {
  std::string token;
  if (Err e = randomStr(32, &token)) state.SkipWithError(e.text.c_str());
  const std::string data = micro::encryptedData(token, micro::randomBytes(8192));
  for (auto _ : state) {
    std::string plain;
    if (Err e = DecryptByToken(token, data, &plain)) state.SkipWithError(e.text.c_str());
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8192);
}
BENCHMARK(BM_DecryptByToken_8KB);

}  // namespace
