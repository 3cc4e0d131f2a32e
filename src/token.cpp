#include "token.h"

#include "console.h"
#include "crypto/crypto.h"
#include "encoding.h"
#include "variable.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdint>

namespace {

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned kAlphabetSize = 62;
// 248 = 4 * 62: bytes below it map evenly onto the alphabet.
constexpr unsigned kRejectFrom = 248;

void fillRandom(unsigned char* buf, size_t n) {
  if (RAND_bytes(buf, static_cast<int>(n)) != 1) {
    unsigned long code = ERR_get_error();
    char text[256] = "no detail";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    // A weak token would expose the reply, so there is no fallback.
    fatal(std::string("secure random source failed: ") + text);
  }
}

}  // namespace

std::string randomStr(size_t length) {
  std::string out;
  out.reserve(length);
  unsigned char buf[64];
  while (out.size() < length) {
    fillRandom(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b >= kRejectFrom) continue;
      out += kAlphabet[b % kAlphabetSize];
      if (out.size() == length) break;
    }
  }
  return out;
}

TokenPair GenToken() {
  TokenPair pair;
  pair.token = randomStr(32);
  std::string tokenBytes;
  if (Err e = EncryptRSABase64(clientConfig.RsaPublicKey, pair.token, &tokenBytes))
    fatal("Error encrypting data:" + e.text);
  pair.encryptToken = hexEncode(tokenBytes);
  return pair;
}

std::string DecryptByToken(std::string_view token, std::string_view data) {
  std::string decoded;
  if (Err e = base64Decode(data, &decoded)) fatal("Error decoding data:" + e.text);
  return DecryptAES(token, decoded);
}
