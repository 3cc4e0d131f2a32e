// Inputs for the micro-benchmarks, made with the crypto library directly:
// an RSA-2048 key in the configuration's form and server-style replies.
#pragma once

#include "base/encoding.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace micro {

// Base64 of the PKCS#1 DER public half of a fresh RSA-2048 key.
inline std::string rsaPublicKeyText() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) throw std::runtime_error("RSA key generation failed");
  unsigned char* der = nullptr;
  int len = i2d_PublicKey(key, &der);  // RSAPublicKey for an RSA key
  if (len <= 0) throw std::runtime_error("public key encoding failed");
  std::string text = base64Encode(std::string(reinterpret_cast<char*>(der), len));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return text;
}

inline std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

// A reply's Data: base64 of a random IV and the AES-256-CFB128 ciphertext
// of `plain` under the 32-byte `token`.
inline std::string encryptedData(const std::string& token, const std::string& plain) {
  std::string iv = randomBytes(16);
  std::string out(plain.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cfb128(), nullptr,
                     reinterpret_cast<const unsigned char*>(token.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return base64Encode(iv + out);
}

// A file under bench/micro/data.
inline std::string dataFile(const std::string& name) {
  std::ifstream in(std::string(TALVEN_BENCH_DATA) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read bench data " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace micro
