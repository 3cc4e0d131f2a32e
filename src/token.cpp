#include "token.h"

#include "base/encoding.h"
#include "base/text.h"
#include "crypto/crypto.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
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

// The label of the first PEM block in `text` ("RSA PUBLIC KEY"), or "" when
// it holds no PEM marker line.
std::string pemLabel(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  size_t at = text.find(kBegin);
  if (at == std::string_view::npos) return "";
  std::string_view rest = text.substr(at + kBegin.size());
  return std::string(rest.substr(0, std::min(rest.find("-----"), rest.find('\n'))));
}

}  // namespace

// A key pasted as a whole PEM file, marker lines and all, is the usual slip
// of a first setup: which recipe turns what was pasted into the key text.
std::string pemPasteHint(std::string_view keyText) {
  std::string label = pemLabel(keyText);
  if (label.empty()) return "";
  const std::string what = "rsapublickey holds a PEM \"" + label + "\" block with its marker lines; ";
  const char* oneLine = " -RSAPublicKey_out -outform DER | base64 -w0";
  if (label == "RSA PUBLIC KEY")
    return what + "give only the base64 between them, on one line: "
                  "openssl rsa -RSAPublicKey_in -in key.pem" + oneLine;
  if (label == "PUBLIC KEY")
    return what + "convert the SubjectPublicKeyInfo to the one-line RSAPublicKey form: "
                  "openssl rsa -pubin -in key.pem" + oneLine;
  if (label == "CERTIFICATE")
    return what + "take the certificate's public key (only when the server's operator says it is "
                  "the token key): openssl x509 -in cert.pem -noout -pubkey | openssl rsa -pubin" + oneLine;
  if (label.find("PRIVATE KEY") != std::string::npos)
    return what + "that is a private key: ask the server's operator for the public key "
                  "(see \"The server's public key\" in the README)";
  return what + "it takes the base64 of the DER RSAPublicKey, on one line "
                "(see \"The server's public key\" in the README)";
}

std::string keyTextHint(std::string_view keyText) {
  if (std::string pem = pemPasteHint(keyText); !pem.empty()) return pem;
  // The decoder skips CR and LF but no space: a text that decodes once its
  // spaces are gone had line breaks that YAML folded into spaces.
  std::string_view inner = trim(keyText, " \r\n");
  if (inner.find(' ') == std::string_view::npos) return "";
  std::string joined, der;
  for (char c : inner)
    if (c != ' ') joined += c;
  if (base64Decode(joined, &der)) return "";
  return "rsapublickey's lines were joined with spaces: a folded block (>) or a value continued "
         "on further lines reads each line break as a space; write the key on one line, or as a "
         "literal block (rsapublickey: |) whose lines keep their breaks";
}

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
  if (Err e = EncryptRSABase64(rsaPublicKey, pair.token, &tokenBytes)) {
    // The decoder's text stays the first line; the hint follows on its own.
    std::string hint = keyTextHint(rsaPublicKey);
    return Err::of("Error encrypting data:" + e.text + (hint.empty() ? "" : "\n" + hint));
  }
  pair.encryptToken = hexEncode(tokenBytes);
  *out = std::move(pair);
  return Err::ok();
}

std::string hideEncryptedToken(std::string text, std::string_view encryptToken) {
  if (encryptToken.empty()) return text;
  constexpr std::string_view kShown = "…";
  for (size_t at = text.find(encryptToken); at != std::string::npos;
       at = text.find(encryptToken, at + kShown.size()))
    text.replace(at, encryptToken.size(), kShown);
  return text;
}

Err DecryptByToken(std::string_view token, std::string_view data, std::string* out) {
  std::string text(data);
  if (Err e = DecryptByTokenInPlace(token, &text)) return e;
  *out = std::move(text);
  return Err::ok();
}

Err DecryptByTokenInPlace(std::string_view token, std::string* data) {
  if (Err e = base64DecodeInPlace(data)) return Err::of("Error decoding data:" + e.text);
  return DecryptAESInPlace(token, data);
}
