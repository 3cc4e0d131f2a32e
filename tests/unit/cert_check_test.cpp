#include "crypto/cert_check.h"

#include "base/encoding.h"
#include "crypto/der.h"
#include "crypto/pem.h"
#include "platform/platform.h"
#include "test_pki.h"

#include <gtest/gtest.h>
#include <openssl/param_build.h>
#include <openssl/core_names.h>

namespace {

using namespace testpki;

constexpr long kDay = 86400;

// `pem` with every "<from>-----" in its frame lines made "<to>-----".
std::string relabel(std::string pem, const std::string& from, const std::string& to) {
  for (const char* frame : {"-----BEGIN ", "-----END "}) {
    std::string a = frame + from + "-----", b = frame + to + "-----";
    pem.replace(pem.find(a), a.size(), b);
  }
  return pem;
}

// A PKCS#8 key with an empty attribute set added, a form the RSA shortcut
// leaves to the library.
std::string withEmptyAttributes(const std::string& pkcs8) {
  std::string b64;
  for (size_t at = pkcs8.find('\n') + 1; pkcs8.compare(at, 5, "-----") != 0; at = pkcs8.find('\n', at) + 1)
    b64 += pkcs8.substr(at, pkcs8.find('\n', at) - at);
  std::string der;
  if (base64Decode(b64, &der)) return "";
  // 30 82 HH LL: a two-byte length, as every 2048-bit key has.
  std::string body = der.substr(4) + std::string("\xa0\x00", 2);
  std::string out = std::string("\x30\x82", 2) + static_cast<char>(body.size() >> 8) +
                    static_cast<char>(body.size() & 0xff) + body;
  std::string text = "-----BEGIN PRIVATE KEY-----\n";
  std::string enc = base64Encode(out);
  for (size_t i = 0; i < enc.size(); i += 64) text += enc.substr(i, 64) + "\n";
  return text + "-----END PRIVATE KEY-----\n";
}

Instant now() {
  WallTime t = wallNow();
  return {t.sec, t.nsec};
}

// One key of each kind, made once: RSA generation is slow.
struct Keys {
  KeyPtr rsa = rsaKey(2048);
  KeyPtr rsa2 = rsaKey(2048);
  KeyPtr ec = ecKey();
  KeyPtr ed = ed25519Key();
  KeyPtr ca = ecKey();
};
const Keys& keys() {
  static Keys k;
  return k;
}

TEST(CertCheckTest, MatchingKeysInEveryFormPass) {
  const Keys& k = keys();
  const std::string caPem = certPem(k.ca, -kDay, 3650 * kDay, nullptr, "ca.test");
  struct {
    const char* what;
    KeyPtr key;
    std::string keyPem;
  } cases[] = {
      {"RSA PKCS#8", k.rsa, pkcs8Pem(k.rsa)},
      {"RSA PKCS#1", k.rsa, traditionalPem(k.rsa)},
      {"EC PKCS#8", k.ec, pkcs8Pem(k.ec)},
      {"EC SEC1 after its parameters block", k.ec,
       "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n" +
           traditionalPem(k.ec)},
      {"Ed25519 PKCS#8", k.ed, pkcs8Pem(k.ed)},
      // RSA again after the other kinds: the reused decoders stay usable.
      {"RSA PKCS#8 with text around it", k.rsa, "Bag Attributes\n" + pkcs8Pem(k.rsa) + "trailer\n"},
      {"RSA PKCS#8 with attributes, read by the library", k.rsa, withEmptyAttributes(pkcs8Pem(k.rsa))},
  };
  for (const auto& c : cases) {
    std::string chain = "leaf:\n" + certPem(c.key, -kDay, 90 * kDay, k.ca) + "issuer:\n" + caPem;
    Err e = checkCertPayload(chain, c.keyPem, now());
    EXPECT_FALSE(e) << c.what << ": " << e.text;

    LeafCert leaf;
    ASSERT_FALSE(readCertChain(chain, &leaf)) << c.what;
    EXPECT_EQ(leaf.chainLength, 2u);
    EXPECT_NEAR(static_cast<double>(leaf.notAfter.sec - now().sec), 90.0 * kDay, 5);
  }
}

// The glance at an RSA pair finds the leaf's key by a walk of its DER, the
// same bytes the parse finds, and says yes only to the RSA key that is its.
TEST(CertCheckTest, RsaPairAtAGlance) {
  const Keys& k = keys();
  const std::string caPem = certPem(k.ca, -kDay, 3650 * kDay, nullptr, "ca.test");
  const std::string rsaChain = certPem(k.rsa, -kDay, 90 * kDay, k.ca) + caPem;
  const std::string ecChain = certPem(k.ec, -kDay, 90 * kDay, k.ca) + caPem;
  LeafCert leaf;
  ASSERT_FALSE(readCertChain(rsaChain, &leaf));
  std::vector<PemBlock> blocks;
  ASSERT_FALSE(readPemBlocks(rsaChain, &blocks));
  std::string_view spki;
  ASSERT_TRUE(certificatePublicKeyInfo(blocks[0].der, &spki));
  EXPECT_EQ(spki, leaf.publicKeyInfo);
  struct {
    const char* what;
    const std::string& chain;
    std::string key;
    bool same;
  } cases[] = {
      {"its RSA key, PKCS#8", rsaChain, pkcs8Pem(k.rsa), true},
      {"its RSA key, PKCS#1", rsaChain, traditionalPem(k.rsa), true},
      {"another RSA key", rsaChain, pkcs8Pem(k.rsa2), false},
      {"an EC key (left to the whole check)", ecChain, pkcs8Pem(k.ec), false},
      {"no key", rsaChain, "key", false},
      {"no chain", "chain", pkcs8Pem(k.rsa), false},
  };
  for (const auto& c : cases) EXPECT_EQ(rsaPairAtAGlance(c.chain, c.key), c.same) << c.what;
}

// An RSA key with public exponent `e`.
KeyPtr rsaKeyWithExponent(unsigned bits, unsigned e) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* k = nullptr;
  BIGNUM* exp = BN_new();
  BN_set_word(exp, e);
  if (EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(c, bits) == 1 &&
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(c, exp) == 1)
    EVP_PKEY_keygen(c, &k);
  BN_free(exp);
  EVP_PKEY_CTX_free(c);
  return KeyPtr(k, EVP_PKEY_free);
}

// Weak keys are named the same whether judged on the library's key or,
// for RSA, on the DER alone; strong ones and other kinds are not named.
TEST(CertCheckTest, WeakKeysAreNamed) {
  const Keys& k = keys();
  struct {
    const char* what;
    KeyPtr key;
    const char* weakness;
  } cases[] = {
      {"RSA 2048, e 65537", k.rsa, ""},
      {"RSA 1024", rsaKey(1024), "RSA key of 1024 bits"},
      {"RSA 2047", rsaKey(2047), "RSA key of 2047 bits"},
      {"RSA 2048, e 3", rsaKeyWithExponent(2048, 3), "RSA exponent 3"},
      {"EC P-256", k.ec, ""},
      {"EC P-384", KeyPtr(EVP_EC_gen("P-384"), EVP_PKEY_free), ""},
      {"EC P-521", KeyPtr(EVP_EC_gen("P-521"), EVP_PKEY_free), ""},
      {"EC secp256k1", KeyPtr(EVP_EC_gen("secp256k1"), EVP_PKEY_free), "EC key on curve secp256k1"},
      {"EC P-224", KeyPtr(EVP_EC_gen("P-224"), EVP_PKEY_free), "EC key on curve secp224r1"},
      {"Ed25519", k.ed, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.key) << c.what;
    for (const std::string& pem : {pkcs8Pem(c.key), traditionalPem(c.key)}) {
      if (pem.empty()) continue;
      EXPECT_EQ(keyPemWeakness(pem), c.weakness) << c.what << "\n" << pem.substr(0, 40);
      PrivateKey key;
      ASSERT_FALSE(readPrivateKey(pem, &key)) << c.what;
      EXPECT_EQ(keyWeakness(key), c.weakness) << c.what;
    }
  }
  EXPECT_EQ(keyPemWeakness("no key"), "");
}

TEST(CertCheckTest, KeyOfAnotherCertificateDoesNotMatch) {
  const Keys& k = keys();
  struct {
    const char* what;
    KeyPtr certKey;
    std::string keyPem;
  } cases[] = {
      {"RSA leaf, EC key", k.rsa, pkcs8Pem(k.ec)},
      {"EC leaf, another EC key", k.ec, traditionalPem(k.ca)},
      {"EC leaf, RSA key", k.ec, traditionalPem(k.rsa)},
      {"RSA leaf, another RSA key", k.rsa, pkcs8Pem(k.rsa2)},
      {"RSA leaf, another RSA key in PKCS#1", k.rsa, traditionalPem(k.rsa2)},
  };
  for (const auto& c : cases) {
    std::string chain = certPem(c.certKey, -kDay, 90 * kDay, k.ca);
    LeafCert leaf;
    PrivateKey key;
    ASSERT_FALSE(readCertChain(chain, &leaf));
    ASSERT_FALSE(readPrivateKey(c.keyPem, &key));
    bool matches = true;
    EXPECT_FALSE(keyMatchesLeaf(key, leaf, &matches));
    EXPECT_FALSE(matches) << c.what;
    EXPECT_EQ(checkCertPayload(chain, c.keyPem, now()).text,
              "certificate payload: the key does not match the certificate")
        << c.what;
  }
}

TEST(CertCheckTest, ValidityEndDecides) {
  const Keys& k = keys();
  const std::string key = pkcs8Pem(k.ec);
  // Expired a second ago: refused, naming the instant.
  std::string expired = certPem(k.ec, -90 * kDay, -1, k.ca);
  LeafCert leaf;
  ASSERT_FALSE(readCertChain(expired, &leaf));
  EXPECT_EQ(checkCertPayload(expired, key, now()).text,
            "certificate payload: the certificate expired at " + formatRFC3339UTC(leaf.notAfter));
  // Ending exactly now: accepted.
  EXPECT_FALSE(checkCertPayload(expired, key, leaf.notAfter));
}

TEST(CertCheckTest, ValidityStartMayLeadTheClockByOneDay) {
  const Keys& k = keys();
  const std::string key = pkcs8Pem(k.ec);
  Instant t = now();
  struct {
    long from;
    bool accepted;
  } cases[] = {{3600, true}, {kDay - 60, true}, {kDay + 60, false}, {365 * kDay, false}};
  for (const auto& c : cases) {
    std::string chain = certPem(k.ec, c.from, 400 * kDay, k.ca);
    LeafCert leaf;
    ASSERT_FALSE(readCertChain(chain, &leaf));
    Err e = checkCertPayload(chain, key, t);
    if (c.accepted) {
      EXPECT_FALSE(e) << c.from << ": " << e.text;
    } else {
      EXPECT_EQ(e.text, "certificate payload: the certificate is not valid until " +
                            formatRFC3339UTC(leaf.notBefore))
          << c.from;
    }
  }
}

// The DER walk must agree with the full parse on every form of time, and
// find nothing where the first block is not a certificate.
TEST(CertCheckTest, LeafValidityWalkAgreesWithTheParse) {
  const Keys& k = keys();
  long spans[][2] = {{-kDay, 90 * kDay},                    // UTCTime
                     {-kDay, 40L * 365 * kDay},             // ends after 2049: GeneralizedTime
                     {-30L * 365 * kDay, -29L * 365 * kDay}};  // long ago
  for (const auto& span : spans) {
    std::string chain = certPem(k.rsa, span[0], span[1], k.ca) + certPem(k.ca, -kDay, kDay);
    LeafCert leaf;
    ASSERT_FALSE(readCertChain(chain, &leaf));
    Instant from, until;
    ASSERT_TRUE(chainLeafValidity("text before\n" + chain, &from, &until)) << span[1];
    EXPECT_EQ(from.sec, leaf.notBefore.sec);
    EXPECT_EQ(until.sec, leaf.notAfter.sec);
  }
  std::string good = certPem(k.ec, 0, kDay, k.ca);
  std::string unreadable[] = {
      "", "chain", pkcs8Pem(k.ec) + good, relabel(good, "CERTIFICATE", "X509 CRL"),
      good.substr(0, good.size() / 2) + "-----END CERTIFICATE-----\n",
      "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n",  // an empty SEQUENCE
  };
  for (const std::string& pem : unreadable) {
    Instant from, until;
    EXPECT_FALSE(chainLeafValidity(pem, &from, &until)) << pem;
  }
}

TEST(CertCheckTest, BrokenChainsAreRefusedWithTheirReason) {
  const Keys& k = keys();
  const std::string leaf = certPem(k.ec, -kDay, 90 * kDay, k.ca);
  const std::string key = pkcs8Pem(k.ec);
  // The leaf's DER with its last byte cut off, re-wrapped in PEM.
  std::string cut = leaf;
  {
    std::vector<PemBlock> b;
    ASSERT_FALSE(readPemBlocks(leaf, &b));
    std::string der = b[0].der.substr(0, b[0].der.size() - 1);
    cut = "-----BEGIN CERTIFICATE-----\n" + base64Encode(der) + "\n-----END CERTIFICATE-----\n";
  }
  struct {
    std::string chain;
    std::string error;
  } cases[] = {
      {"", "the chain holds no PEM certificate"},
      {"not a certificate", "the chain holds no PEM certificate"},
      {leaf + key, "the chain holds a PEM block that is not a certificate (PRIVATE KEY)"},
      {"-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n",
       "certificate 1 of the chain does not parse: "},
      {leaf + cut, "certificate 2 of the chain does not parse: "},
      {leaf.substr(0, leaf.size() - 10), "the chain: PEM block CERTIFICATE has no end line"},
  };
  for (const auto& c : cases) {
    Err e = checkCertPayload(c.chain, key, now());
    ASSERT_TRUE(e) << c.error;
    EXPECT_EQ(e.text.substr(0, 21 + c.error.size()), "certificate payload: " + c.error);
  }
}

TEST(CertCheckTest, KeysThatAreNotOneReadablePrivateKeyAreRefused) {
  const Keys& k = keys();
  const std::string chain = certPem(k.ec, -kDay, 90 * kDay, k.ca);
  const std::string key = pkcs8Pem(k.ec);
  struct {
    std::string key;
    std::string error;
  } cases[] = {
      {"", "the key holds no PEM private key"},
      {chain, "the key holds no PEM private key"},
      {key + key, "the key holds 2 PEM private keys"},
      {encryptedPkcs8Pem(k.ec), "the key is encrypted"},
      {encryptedTraditionalPem(k.ec), "the key is encrypted"},
      {"-----BEGIN DSA PRIVATE KEY-----\nAQID\n-----END DSA PRIVATE KEY-----\n",
       "the key is in a form that is not read (DSA PRIVATE KEY)"},
      {"-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n", "the key does not parse: "},
      // An RSA key under the EC label.
      {relabel(traditionalPem(k.rsa), "RSA PRIVATE KEY", "EC PRIVATE KEY"), "the key does not parse: "},
  };
  for (const auto& c : cases) {
    Err e = checkCertPayload(chain, c.key, now());
    ASSERT_TRUE(e) << c.error;
    EXPECT_EQ(e.text.substr(0, 21 + c.error.size()), "certificate payload: " + c.error);
  }
}

// An EC key whose private scalar is `priv`'s and whose public point is
// `pub`'s: two halves that do not belong together.
KeyPtr mixedEcKey(const KeyPtr& priv, const KeyPtr& pub) {
  BIGNUM* d = nullptr;
  unsigned char point[128];
  size_t pointLen = 0;
  EXPECT_EQ(EVP_PKEY_get_bn_param(priv.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(pub.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLen), 1);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, pointLen);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* out = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &out, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_clear_free(d);
  return KeyPtr(out, EVP_PKEY_free);
}

// The halves of a key must belong together: the public half alone is what
// the certificate is matched against.
TEST(CertCheckTest, KeyConsistencyNeedsBothHalvesOfOneKey) {
  const Keys& k = keys();
  for (const KeyPtr* key : {&k.rsa, &k.ec, &k.ed}) {
    EXPECT_FALSE(checkKeyConsistent(PrivateKey{*key})) << EVP_PKEY_get0_type_name(key->get());
  }
  KeyPtr mixed = mixedEcKey(k.ec, k.ca);
  ASSERT_TRUE(mixed);
  Err e = checkKeyConsistent(PrivateKey{mixed});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text, "the key's private numbers do not belong to its public key");
}

}  // namespace
