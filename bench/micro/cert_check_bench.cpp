// The check a fetched payload passes before it is installed, per entry:
// leaf + CA chain and a PKCS#8 key, as the reference server sends them
// (RSA-2048 leaf key, EC P-256 CA), and with an EC P-256 leaf. Beside it,
// the same work done with the library's generic PEM readers, the way the
// check would look without its shortcuts.
#include "../../tests/unit/test_pki.h"
#include "crypto/cert_check.h"

#include <benchmark/benchmark.h>
#include <openssl/err.h>

namespace {

struct Pair {
  std::string chain;
  std::string key;
};

Pair makePair(bool rsa) {
  testpki::KeyPtr ca = testpki::ecKey();
  testpki::KeyPtr leaf = rsa ? testpki::rsaKey(2048) : testpki::ecKey();
  return {testpki::certPem(leaf, -86400, 90 * 86400, ca) +
              testpki::certPem(ca, -86400, 3650 * 86400, nullptr, "ca.test"),
          testpki::pkcs8Pem(leaf)};
}

const Pair& rsaPair() {
  static Pair p = makePair(true);
  return p;
}
const Pair& ecPair() {
  static Pair p = makePair(false);
  return p;
}

void checkPayload(benchmark::State& state, const Pair& p) {
  const Instant now{1800000000, 0};
  for (auto _ : state) {
    Err e = checkCertPayload(p.chain, p.key, now);
    if (e) state.SkipWithError(e.text.c_str());
    benchmark::DoNotOptimize(e);
  }
}

// Every certificate through PEM_read_bio_X509, the key through
// PEM_read_bio_PrivateKey, then EVP_PKEY_eq: each parsed once.
void genericDecoders(benchmark::State& state, const Pair& p) {
  for (auto _ : state) {
    BIO* b = BIO_new_mem_buf(p.chain.data(), static_cast<int>(p.chain.size()));
    X509* leaf = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    while (X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) X509_free(x);
    ERR_clear_error();
    BIO_free(b);
    b = BIO_new_mem_buf(p.key.data(), static_cast<int>(p.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    bool ok = leaf && key && EVP_PKEY_eq(X509_get0_pubkey(leaf), key) == 1;
    if (!ok) state.SkipWithError("generic decoders failed");
    EVP_PKEY_free(key);
    X509_free(leaf);
  }
}

void BM_CertCheck_Rsa2048Leaf(benchmark::State& state) { checkPayload(state, rsaPair()); }
void BM_CertCheck_EcP256Leaf(benchmark::State& state) { checkPayload(state, ecPair()); }
void BM_CertCheckGenericPem_Rsa2048Leaf(benchmark::State& state) { genericDecoders(state, rsaPair()); }
void BM_CertCheckGenericPem_EcP256Leaf(benchmark::State& state) { genericDecoders(state, ecPair()); }
BENCHMARK(BM_CertCheck_Rsa2048Leaf);
BENCHMARK(BM_CertCheck_EcP256Leaf);
BENCHMARK(BM_CertCheckGenericPem_Rsa2048Leaf);
BENCHMARK(BM_CertCheckGenericPem_EcP256Leaf);

}  // namespace
