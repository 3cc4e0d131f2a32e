// Test-side RSA keys and helpers, made with the library directly so the
// code under test is checked against an independent implementation.
#pragma once

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace testkeys {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Bn bn() { return Bn(BN_new()); }

inline std::string bnBytes(const BIGNUM* b) {
  std::string s(static_cast<size_t>(BN_num_bytes(b)), '\0');
  BN_bn2bin(b, reinterpret_cast<unsigned char*>(s.data()));
  return s;
}

inline Pkey generated(int bits) {
  return Pkey(EVP_RSA_gen(static_cast<unsigned>(bits)), PkeyFree{});
}

// The library refuses to generate keys under 512 bits, so small keys are
// assembled from two primes of the given sizes (top two bits set, so the
// modulus has exactly pBits + qBits bits).
inline Pkey assembled(int pBits, int qBits) {
  BN_CTX* ctx = BN_CTX_new();
  Pkey key;
  for (int attempt = 0; attempt < 50 && !key; ++attempt) {
    Bn p = bn(), q = bn(), n = bn(), e = bn(), d = bn(), p1 = bn(), q1 = bn(), phi = bn();
    Bn dp = bn(), dq = bn(), qinv = bn();
    BN_set_word(e.get(), 65537);
    if (!BN_generate_prime_ex2(p.get(), pBits, 0, nullptr, nullptr, nullptr, ctx) ||
        !BN_generate_prime_ex2(q.get(), qBits, 0, nullptr, nullptr, nullptr, ctx) ||
        BN_cmp(p.get(), q.get()) == 0)
      continue;
    BN_mul(n.get(), p.get(), q.get(), ctx);
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    BN_mul(phi.get(), p1.get(), q1.get(), ctx);
    if (!BN_mod_inverse(d.get(), e.get(), phi.get(), ctx)) continue;  // gcd(e, phi) != 1
    BN_mod(dp.get(), d.get(), p1.get(), ctx);
    BN_mod(dq.get(), d.get(), q1.get(), ctx);
    if (!BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx)) continue;

    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata_init(pctx) > 0) EVP_PKEY_fromdata(pctx, &raw, EVP_PKEY_KEYPAIR, params);
    if (raw) key = Pkey(raw, PkeyFree{});
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
  }
  BN_CTX_free(ctx);
  return key;
}

inline std::string component(const Pkey& key, const char* name) {
  BIGNUM* b = nullptr;
  EVP_PKEY_get_bn_param(key.get(), name, &b);
  std::string s = b ? bnBytes(b) : "";
  BN_free(b);
  return s;
}
inline std::string modulus(const Pkey& key) { return component(key, OSSL_PKEY_PARAM_RSA_N); }
inline std::string exponent(const Pkey& key) { return component(key, OSSL_PKEY_PARAM_RSA_E); }

// PKCS#1 RSAPublicKey DER, as the library writes it.
inline std::string pkcs1Der(const Pkey& key) {
  unsigned char* buf = nullptr;
  int len = i2d_PublicKey(key.get(), &buf);
  std::string s = len > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)) : "";
  OPENSSL_free(buf);
  return s;
}

// X.509 SubjectPublicKeyInfo DER of the same key.
inline std::string spkiDer(const Pkey& key) {
  unsigned char* buf = nullptr;
  int len = i2d_PUBKEY(key.get(), &buf);
  std::string s = len > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len)) : "";
  OPENSSL_free(buf);
  return s;
}

// PKCS#1 v1.5 decryption with the private key; "<failed>" when refused.
inline std::string decrypt(const Pkey& key, std::string_view ct) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
  std::string out(ct.size(), '\0');
  size_t len = out.size();
  bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                             reinterpret_cast<const unsigned char*>(ct.data()), ct.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return "<failed>";
  out.resize(len);
  return out;
}

}  // namespace testkeys
