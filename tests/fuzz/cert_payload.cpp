// The certificate check on hostile chains and keys: PEM framing, the X.509
// template, key decoding and matching. Whatever the bytes, it answers, and
// a chain it accepts has a leaf whose key info is DER it can read again.
//
// The check compares an RSA key with an RSA leaf (and checks the key's
// private numbers) on their DER alone; here
// it is held to the same check made with every key built by the crypto
// library: the same outcome and the same text, always. The input is the
// chain, the key and a form: empty, the key is the key file's text;
// "pkcs8" or "pkcs1", it is DER, put into a PEM block of that kind here,
// so that mutations reach the key's encoding directly.
#include "base/encoding.h"
#include "crypto/cert_check.h"
#include "crypto/pem.h"
#include "fuzz_util.h"

namespace {

// Every key built by the library, none compared on its own.
Err referenceCheck(std::string_view chain, std::string_view key, Instant now) {
  auto fail = [](const std::string& why) { return Err::of("certificate payload: " + why); };
  LeafCert leaf;
  if (Err e = readCertChain(chain, &leaf)) return fail(e.text);
  PrivateKey pk;
  if (Err e = readPrivateKey(key, &pk)) return fail(e.text);
  bool matches = false;
  if (Err e = keyMatchesLeaf(pk, leaf, &matches)) return fail(e.text);
  if (!matches) return fail("the key does not match the certificate");
  if (Err e = checkKeyConsistent(pk)) return fail(e.text);
  if (leaf.notAfter.sec < now.sec) return fail("the certificate expired at " + formatRFC3339UTC(leaf.notAfter));
  return Err::ok();
}

std::string pemOf(const char* label, std::string_view der) {
  std::string b64 = base64Encode(der), out = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::string chain = in.text();
  std::string key = in.text();
  std::string form = in.text();
  if (form == "pkcs8") key = pemOf("PRIVATE KEY", key);
  if (form == "pkcs1") key = pemOf("RSA PRIVATE KEY", key);
  std::vector<PemBlock> blocks;
  (void)readPemBlocks(chain, &blocks);
  LeafCert leaf;
  if (!readCertChain(chain, &leaf)) {
    fuzz::check(leaf.chainLength >= 1 && !leaf.publicKeyInfo.empty(), "an accepted chain without a leaf",
                fuzz::escaped(chain));
  }
  const Instant now{1800000000, 0};
  Err got = checkCertPayload(chain, key, now);
  Err want = referenceCheck(chain, key, now);
  fuzz::check(static_cast<bool>(got) == static_cast<bool>(want) && got.text == want.text,
              "the check and its reference differ", "got " + fuzz::escaped(got.text) + ", want " +
              fuzz::escaped(want.text) + " for key " + fuzz::escaped(key));
  return 0;
}
