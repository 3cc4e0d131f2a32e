// The per-request token: 32 random letters and digits, sent RSA-encrypted,
// under which the server encrypts its reply. Failures come back as errors
// carrying the texts the commands stop with.
#pragma once

#include "base/error.h"

#include <string>
#include <string_view>

// `length` characters drawn uniformly from a-z, A-Z, 0-9 with the secure
// random source. Fails with "secure random source failed: <cause>" when
// that source fails: a weak token would expose the reply, so there is no
// fallback.
Err randomStr(size_t length, std::string* out);

struct TokenPair {
  std::string token;         // 32 characters: the AES-256 key of the reply
  std::string encryptToken;  // lowercase hex of the RSA ciphertext
};

// For a key text holding a PEM marker line ("-----BEGIN PUBLIC KEY-----"):
// the block it names and the conversion that gives the key text; "" for
// any other text.
std::string pemPasteHint(std::string_view keyText);

// pemPasteHint(), else for a text that is base64 but for spaces inside
// (line breaks that a folded or continued YAML value turned into spaces)
// what to write instead; "" when neither applies.
std::string keyTextHint(std::string_view keyText);

// A fresh token encrypted under `rsaPublicKey` (base64 of the PKCS#1 DER
// key, as the configuration holds it). Fails with randomStr()'s error, or
// "Error encrypting data:<cause>" when the key is unusable; a second line
// carries keyTextHint() when it has one.
Err GenToken(std::string_view rsaPublicKey, TokenPair* out);

// `text` with every copy of `encryptToken` shown as "…". Error texts name
// the request address, and the token in it is hundreds of hex digits that
// tell the reader nothing and have no place in a stored failure reason; the
// address keeps the server and the entry's name.
std::string hideEncryptedToken(std::string text, std::string_view encryptToken);

// Decodes `data` (base64 of IV || ciphertext) and decrypts it with the
// token's 32 bytes. Fails with "Error decoding data:<cause>" on bad base64,
// else with DecryptAES()'s error ("ciphertext too short" under 16 bytes).
Err DecryptByToken(std::string_view token, std::string_view data, std::string* out);

// DecryptByToken() of `*data` into its own buffer, which becomes the
// payload: a reply near the cap is then held once, not as base64, bytes
// and plaintext at the same time. On failure `*data` is unspecified.
Err DecryptByTokenInPlace(std::string_view token, std::string* data);
