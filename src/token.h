// The per-request token: 32 random letters and digits, sent RSA-encrypted,
// under which the server encrypts its reply.
#pragma once

#include <string>
#include <string_view>

// `length` characters drawn uniformly from a-z, A-Z, 0-9 with the secure
// random source. Fatal stop if that source fails.
std::string randomStr(size_t length);

struct TokenPair {
  std::string token;         // 32 characters: the AES-256 key of the reply
  std::string encryptToken;  // lowercase hex of the RSA ciphertext
};

// A fresh token encrypted under clientConfig.RsaPublicKey. Fatal stop
// "Error encrypting data:<cause>" when the key is unusable.
TokenPair GenToken();

// Decodes `data` (base64 of IV || ciphertext) and decrypts it with the
// token's 32 bytes. Fatal stop "Error decoding data:<cause>" on bad base64,
// "ciphertext too short" under 16 bytes.
std::string DecryptByToken(std::string_view token, std::string_view data);
