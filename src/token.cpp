#include "token.h"

#include "base/encoding.h"
#include "crypto/crypto.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>

namespace {

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned kAlphabetSize = 62;
// 248 = 4 * 62: bytes below it map evenly onto the alphabet.
constexpr unsigned kRejectFrom = 248;

Err randomFailure() {
  unsigned long code = ERR_get_error();
  char text[256] = "no detail";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return Err::of(std::string("secure random source failed: ") + text);
}

// Random bytes drawn from the library's generator a batch at a time and
// wiped as they are handed out: one call per token costs more than the
// bytes themselves. Unused bytes are as secret as the generator's state.
Err fillRandom(unsigned char* buf, size_t n) {
  static unsigned char pool[1024];
  static size_t left = 0;
  if (n > sizeof pool) return Err::of("secure random source failed: request too large");
  if (left < n) {
    if (RAND_bytes(pool, static_cast<int>(sizeof pool)) != 1) return randomFailure();
    left = sizeof pool;
  }
  unsigned char* from = pool + (sizeof pool - left);
  std::memcpy(buf, from, n);
  OPENSSL_cleanse(from, n);
  left -= n;
  return Err::ok();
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
