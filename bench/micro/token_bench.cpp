// The per-request crypto: a fresh token encrypted under the server's
// RSA-2048 key, and the decryption of an 8 KB reply under that token.
#include "micro_fixtures.h"
#include "token.h"
#include "variable.h"

#include <benchmark/benchmark.h>

namespace {

void BM_GenToken_Rsa2048(benchmark::State& state) {
  clientConfig.RsaPublicKey = micro::rsaPublicKeyText();
  for (auto _ : state) {
    TokenPair t = GenToken();
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_GenToken_Rsa2048);

void BM_DecryptByToken_8KB(benchmark::State& state) {
  const std::string token = randomStr(32);
  const std::string data = micro::encryptedData(token, micro::randomBytes(8192));
  for (auto _ : state) {
    std::string plain = DecryptByToken(token, data);
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 8192);
}
BENCHMARK(BM_DecryptByToken_8KB);

}  // namespace
