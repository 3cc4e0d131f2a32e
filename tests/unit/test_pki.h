// Keys and certificates made on the spot with the crypto library, in the PEM
// forms a server may send: for the certificate check's tests and benchmark.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

namespace testpki {

using KeyPtr = std::shared_ptr<EVP_PKEY>;

inline KeyPtr rsaKey(unsigned bits = 2048) { return KeyPtr(EVP_RSA_gen(bits), EVP_PKEY_free); }
inline KeyPtr ecKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }
inline KeyPtr ed25519Key() { return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free); }

inline std::string bioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// A PEM certificate for `key`, signed by `signer` (itself when null), valid
// from now + `fromSeconds` to now + `toSeconds`.
inline std::string certPem(const KeyPtr& key, long fromSeconds, long toSeconds,
                           const KeyPtr& signer = nullptr, const char* cn = "leaf.test") {
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(x), toSeconds);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key.get());
  EVP_PKEY* sk = signer ? signer.get() : key.get();
  bool noDigest = EVP_PKEY_get_id(sk) == EVP_PKEY_ED25519;
  if (X509_sign(x, sk, noDigest ? nullptr : EVP_sha256()) <= 0) throw std::runtime_error("X509_sign");
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  X509_free(x);
  return bioText(b);
}

// PKCS#8 "PRIVATE KEY".
inline std::string pkcs8Pem(const KeyPtr& key) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(b);
}

// "RSA PRIVATE KEY" (PKCS#1) or "EC PRIVATE KEY" (SEC1).
inline std::string traditionalPem(const KeyPtr& key) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(b);
}

// "ENCRYPTED PRIVATE KEY" (PKCS#8 under a pass phrase).
inline std::string encryptedPkcs8Pem(const KeyPtr& key) {
  BIO* b = BIO_new(BIO_s_mem());
  char pass[] = "secret";
  PEM_write_bio_PKCS8PrivateKey(b, key.get(), EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
  return bioText(b);
}

// A traditional block encrypted the old way (Proc-Type and DEK-Info headers).
inline std::string encryptedTraditionalPem(const KeyPtr& key) {
  BIO* b = BIO_new(BIO_s_mem());
  unsigned char pass[] = "secret";
  PEM_write_bio_PrivateKey_traditional(b, key.get(), EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
  return bioText(b);
}

}  // namespace testpki
