#include "crypto/crypto.h"

#include "base/encoding.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>

namespace {

template <auto Fn>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Fn(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// `what` plus the oldest queued library error; the queue is left empty.
std::string libraryError(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return what + ": " + buf;
}

std::string_view stripLeadingZeros(std::string_view s) {
  while (!s.empty() && s.front() == 0) s.remove_prefix(1);
  return s;
}

// The exponent as an integer, or 0 when it does not fit 32 bits.
uint64_t exponentValue(std::string_view e) {
  if (e.size() > 4) return 0;
  uint64_t v = 0;
  for (char c : e) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

// Builds a public-only EVP key from the big-endian modulus and exponent.
Err makePublicKey(std::string_view n, std::string_view e, PkeyPtr* out) {
  BnPtr bn(BN_bin2bn(bytes(n), static_cast<int>(n.size()), nullptr));
  BnPtr be(BN_bin2bn(bytes(e), static_cast<int>(e.size()), nullptr));
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bn || !be || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()))
    return Err::of(libraryError("crypto/rsa: cannot prepare key parameters"));
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return Err::of(libraryError("crypto/rsa: cannot build public key"));
  out->reset(pkey);
  return Err::ok();
}

}  // namespace

namespace {

// A public key that passed its checks, built for encryption.
struct ReadyKey {
  PkeyPtr pkey;
  size_t k = 0;  // modulus length in bytes
  // Set up for PKCS#1 v1.5 encryption on first use and kept: setting a
  // context up looks the operation up in the library every time, which
  // costs more than padding a token. Each encryption still pads afresh.
  PkeyCtxPtr ctx;
};

// The key's own checks; `*k` gets the modulus length in bytes.
Err checkKey(const RsaPublicKey& publicKey, size_t* k) {
  std::string_view n = stripLeadingZeros(publicKey.modulus);
  std::string_view e = stripLeadingZeros(publicKey.exponent);
  if (n.empty() || (static_cast<uint8_t>(n.back()) & 1) == 0)
    return Err::of("crypto/rsa: invalid modulus: must be odd");
  uint64_t ev = exponentValue(e);
  if (ev < 2) return Err::of(e.size() > 4 ? "crypto/rsa: public exponent too large"
                                          : "crypto/rsa: public exponent too small");
  if (ev > 0x7fffffff) return Err::of("crypto/rsa: public exponent too large");
  *k = n.size();
  return Err::ok();
}

Err checkLength(size_t k, std::string_view message) {
  if (message.size() + 11 > k) return Err::of("crypto/rsa: message too long for RSA key size");
  return Err::ok();
}

// checkKey(), then the message's length, then the library's key: the order
// in which failures are reported.
Err readyKey(const RsaPublicKey& publicKey, std::string_view message, ReadyKey* out) {
  size_t k = 0;
  if (Err e = checkKey(publicKey, &k)) return e;
  if (Err e = checkLength(k, message)) return e;
  out->k = k;
  return makePublicKey(stripLeadingZeros(publicKey.modulus),
                       stripLeadingZeros(publicKey.exponent), &out->pkey);
}

Err encryptWith(ReadyKey& key, std::string_view message, std::string* ciphertext) {
  size_t k = key.k;
  if (!key.ctx) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
      return Err::of(libraryError("crypto/rsa: encryption failed"));
    key.ctx = std::move(ctx);
  }
  std::string out(k, '\0');
  size_t outLen = out.size();
  if (EVP_PKEY_encrypt(key.ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen,
                       bytes(message), message.size()) <= 0)
    return Err::of(libraryError("crypto/rsa: encryption failed"));
  if (outLen > k) return Err::of("crypto/rsa: encryption gave an oversized result");
  // Always exactly k bytes: a shorter result is a number with leading zeros.
  out.resize(outLen);
  out.insert(0, k - outLen, '\0');
  *ciphertext = std::move(out);
  return Err::ok();
}

}  // namespace

Err EncryptRSA(const RsaPublicKey& publicKey, std::string_view message, std::string* ciphertext) {
  ReadyKey key;
  if (Err e = readyKey(publicKey, message, &key)) return e;
  return encryptWith(key, message, ciphertext);
}

Err EncryptRSABase64(std::string_view publicKey, std::string_view content, std::string* ciphertext) {
  // A run encrypts one token per request under the same key text, so the
  // key is decoded, checked and built once and kept while the text is the same.
  static std::string keptText;
  static ReadyKey kept;
  if (kept.pkey && keptText == publicKey) {
    if (Err e = checkLength(kept.k, content)) return e;
    return encryptWith(kept, content, ciphertext);
  }
  std::string der;
  if (Err e = base64Decode(publicKey, &der)) return e;
  RsaPublicKey key;
  if (Err e = parseRSAPublicKey(der, &key)) return e;
  ReadyKey ready;
  if (Err e = readyKey(key, content, &ready)) return e;
  kept = std::move(ready);
  keptText = std::string(publicKey);
  return encryptWith(kept, content, ciphertext);
}

namespace {

const EVP_CIPHER* cfbCipher(size_t keySize) {
  switch (keySize) {
    case 16: return EVP_aes_128_cfb128();
    case 24: return EVP_aes_192_cfb128();
    case 32: return EVP_aes_256_cfb128();
    default: return nullptr;
  }
}

// The key's size, then the IV: the order in which failures are reported.
Err checkCfbInput(std::string_view key, size_t ciphertextSize) {
  if (!cfbCipher(key.size())) return Err::of("crypto/aes: invalid key size " + std::to_string(key.size()));
  if (ciphertextSize < 16) return Err::of("ciphertext too short");
  return Err::ok();
}

// Decrypts `n` bytes at `in` to `out`, which may be `in` itself (CFB is a
// stream mode: no padding, one output byte per input byte).
Err decryptCfb(std::string_view key, std::string_view iv, const char* in, size_t n, char* out) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cfbCipher(key.size()), nullptr, bytes(key), bytes(iv)) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      (n > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out), &len,
                                  reinterpret_cast<const unsigned char*>(in), static_cast<int>(n)) != 1))
    return Err::of(libraryError("crypto/aes: decryption failed"));
  return Err::ok();
}

}  // namespace

Err DecryptAES(std::string_view key, std::string_view ciphertext, std::string* plaintext) {
  if (Err e = checkCfbInput(key, ciphertext.size())) return e;
  std::string out(ciphertext.size() - 16, '\0');
  if (Err e = decryptCfb(key, ciphertext.substr(0, 16), ciphertext.data() + 16, out.size(), out.data())) return e;
  *plaintext = std::move(out);
  return Err::ok();
}

Err DecryptAESInPlace(std::string_view key, std::string* data) {
  if (Err e = checkCfbInput(key, data->size())) return e;
  std::string iv = data->substr(0, 16);
  char* body = data->data() + 16;
  if (Err e = decryptCfb(key, iv, body, data->size() - 16, body)) return e;
  data->erase(0, 16);
  return Err::ok();
}
