// RSA encryption of the request token and AES-CFB decryption of replies.
#pragma once

#include "error.h"

#include <string>
#include <string_view>

// A parsed RSA public key: big-endian magnitudes without leading zeros.
struct RsaPublicKey {
  std::string modulus;
  std::string exponent;
};

// Strict DER parse of a PKCS#1 RSAPublicKey (SEQUENCE of two INTEGERs).
// Refuses malformed or non-minimal DER, trailing bytes, zero or negative
// values and an exponent above 2^31-1; a SubjectPublicKeyInfo key is refused
// with a text that names that form.
Err parseRSAPublicKey(std::string_view der, RsaPublicKey* out);

// RSAES-PKCS1-v1_5. Refuses an even modulus, an exponent below 2 or above
// 2^31-1 and a message longer than k-11 bytes. The ciphertext has exactly
// k bytes (k = modulus length in bytes).
Err EncryptRSA(const RsaPublicKey& publicKey, std::string_view message, std::string* ciphertext);

// Decodes the base64 key text, parses it and encrypts `content`; returns
// the first step's error unchanged.
Err EncryptRSABase64(std::string_view publicKey, std::string_view content, std::string* ciphertext);

// AES-CFB128 decryption of `ciphertext` = IV (16 bytes) || encrypted bytes,
// with a 16, 24 or 32-byte key. Fatal stop "ciphertext too short" when
// fewer than 16 bytes are given.
std::string DecryptAES(std::string_view key, std::string_view ciphertext);
