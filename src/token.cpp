#include "token.h"

#include "crypto/crypto.h"
#include "encoding.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdint>

namespace {

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned kAlphabetSize = 62;
// 248 = 4 * 62: bytes below it map evenly onto the alphabet.
constexpr unsigned kRejectFrom = 248;

Err fillRandom(unsigned char* buf, size_t n) {
  if (RAND_bytes(buf, static_cast<int>(n)) == 1) return Err::ok();
  unsigned long code = ERR_get_error();
  char text[256] = "no detail";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return Err::of(std::string("secure random source failed: ") + text);
}

}  // namespace

Err randomStr(size_t length, std::string* out) {
  std::string s;
  s.reserve(length);
  unsigned char buf[64];
  while (s.size() < length) {
    if (Err e = fillRandom(buf, sizeof buf)) return e;
    for (unsigned char b : buf) {
      if (b >= kRejectFrom) continue;
      s += kAlphabet[b % kAlphabetSize];
      if (s.size() == length) break;
    }
  }
  *out = std::move(s);
  return Err::ok();
}

Err GenToken(std::string_view rsaPublicKey, TokenPair* out) {
  TokenPair pair;
  if (Err e = randomStr(32, &pair.token)) return e;
  std::string tokenBytes;
  if (Err e = EncryptRSABase64(rsaPublicKey, pair.token, &tokenBytes))
    return Err::of("Error encrypting data:" + e.text);
  pair.encryptToken = hexEncode(tokenBytes);
  *out = std::move(pair);
  return Err::ok();
}

Err DecryptByToken(std::string_view token, std::string_view data, std::string* out) {
  std::string decoded;
  if (Err e = base64Decode(data, &decoded)) return Err::of("Error decoding data:" + e.text);
  return DecryptAES(token, decoded, out);
}
