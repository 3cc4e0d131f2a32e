// The PKCS#1 public key parser on arbitrary bytes. The parse is strict, so
// any key it accepts must be the one DER encoding of its two numbers; small
// accepted keys also go through encryption.
#include "crypto/crypto.h"
#include "fuzz_util.h"

namespace {

std::string derLength(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string digits;
  for (; n > 0; n >>= 8) digits.insert(digits.begin(), static_cast<char>(n & 0xff));
  return static_cast<char>(0x80 | digits.size()) + digits;
}

std::string derInteger(const std::string& magnitude) {
  std::string body = magnitude;
  if (static_cast<uint8_t>(body[0]) & 0x80) body.insert(body.begin(), '\0');
  return "\x02" + derLength(body.size()) + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view der = fuzz::view(data, size);
  RsaPublicKey key;
  if (parseRSAPublicKey(der, &key)) return 0;

  fuzz::check(!key.modulus.empty() && key.modulus[0] != 0, "modulus empty or zero-padded");
  fuzz::check(!key.exponent.empty() && key.exponent[0] != 0, "exponent empty or zero-padded");
  fuzz::check(key.exponent.size() <= 4 &&
                  (key.exponent.size() < 4 || static_cast<uint8_t>(key.exponent[0]) < 0x80),
              "exponent above 2^31-1");
  std::string body = derInteger(key.modulus) + derInteger(key.exponent);
  std::string again = "\x30" + derLength(body.size()) + body;
  fuzz::check(again == der, "the accepted key is not in its one DER form",
              fuzz::escaped(der) + "\n" + fuzz::escaped(again));

  if (key.modulus.size() <= 512) {
    std::string ct;
    if (!EncryptRSA(key, "0123456789abcdefghijklmnopqrstuv", &ct)) {
      fuzz::check(ct.size() == key.modulus.size(), "ciphertext is not k bytes long");
    }
  }
  return 0;
}
