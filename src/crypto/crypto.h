// RSA encryption of the request token and AES-CFB decryption of replies.
// Failures come back as errors; nothing here prints or stops the run.
#pragma once

#include "base/error.h"
#include "crypto/der.h"

#include <string>
#include <string_view>

// RSAES-PKCS1-v1_5. Refuses an even modulus, an exponent below 2 or above
// 2^31-1 and a message longer than k-11 bytes. The ciphertext has exactly
// k bytes (k = modulus length in bytes).
Err EncryptRSA(const RsaPublicKey& publicKey, std::string_view message, std::string* ciphertext);

// Decodes the base64 key text, parses it and encrypts `content`; returns
// the first step's error unchanged.
Err EncryptRSABase64(std::string_view publicKey, std::string_view content, std::string* ciphertext);

// AES-CFB128 decryption of `ciphertext` = IV (16 bytes) || encrypted bytes,
// with a 16, 24 or 32-byte key. Fails with "crypto/aes: invalid key size N"
// for another key size, then "ciphertext too short" when fewer than 16
// bytes are given; `*plaintext` is set only on success.
Err DecryptAES(std::string_view key, std::string_view ciphertext, std::string* plaintext);

// DecryptAES() of `*data` into its own buffer, for a reply of megabytes:
// `*data` becomes the plaintext; on failure its bytes are unspecified.
Err DecryptAESInPlace(std::string_view key, std::string* data);
