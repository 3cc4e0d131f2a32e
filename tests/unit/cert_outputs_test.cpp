// Each output format read back with the crypto library, and the content
// comparison that tells a stale output from a current one.
#include "crypto/cert_outputs.h"

#include "test_pki.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testpki::KeyPtr;

// Reads the next certificate block from the BIO and returns null once none is left or one fails to
// parse, which ends the loop in certDers.
X509* readPem(BIO* b) { return PEM_read_bio_X509(b, nullptr, nullptr, nullptr); }

// Every certificate of a PEM text, as DER, in order.
std::vector<std::string> certDers(const std::string& pem) {
  std::vector<std::string> out;
  // The memory BIO reads the string in place, so pem must outlive b.
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // Blocks of other kinds, such as the private key in a combined output, are passed over, which
  // the Combined cases below rely on.
  while (X509* x = readPem(b)) {
    unsigned char* buf = nullptr;
    // With *buf null, i2d_X509 allocates the DER buffer itself; it is copied into out and then
    // released with OPENSSL_free.
    int n = i2d_X509(x, &buf);
    out.emplace_back(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
    X509_free(x);
  }
  BIO_free(b);
  return out;
}

// Returns the first private key found in the text, or null if none reads. Certificate blocks
// before it are skipped, so a key is found whether it comes first or last.
KeyPtr readKey(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  KeyPtr k(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr), EVP_PKEY_free);
  BIO_free(b);
  return k;
}

// A leaf signed by an intermediate signed by a root: the chain as a server
// sends it (leaf first), and the leaf's key.
struct Material {
  KeyPtr leafKey = testpki::ecKey();
  KeyPtr midKey = testpki::ecKey();
  KeyPtr rootKey = testpki::ecKey();
  // The leaf is issued under midKey and mid under rootKey, giving the three-link chain the tests
  // expect.
  std::string leaf = testpki::certPem(leafKey, -60, 86400, midKey, "leaf.test");
  std::string mid = testpki::certPem(midKey, -60, 86400, rootKey, "mid.test");
  std::string root = testpki::certPem(rootKey, -60, 86400, nullptr, "root.test");
  // Leaf, then intermediate, then root. Several tests compare outputs against these exact
  // concatenated bytes.
  std::string chain = leaf + mid + root;
  // The leaf's key as PKCS#8 PEM, the only key any output should carry.
  std::string key = testpki::pkcs8Pem(leafKey);
};

// Builds with the entry name "web-cert", which the PKCS#12 and matching tests look for. A build
// error fails the test but still returns the output, so the test goes on.
BuiltOutput build(OutputFormat f, const Material& m, const std::string& chain,
                  const std::string& password = "") {
  BuiltOutput out;
  Err e = buildOutput(f, chain, m.key, "web-cert", password, &out);
  EXPECT_FALSE(e) << e.text;
  return out;
}

TEST(CertOutputs, PemFormatsHoldTheirPieces) {
  Material m;
  std::vector<std::string> all = certDers(m.chain);
  // all[0] is the leaf, all[1] the intermediate and all[2] the root.
  ASSERT_EQ(all.size(), 3u);
  struct Case {
    OutputFormat format;
    std::vector<std::string> certs;
    bool hasKey;
  } cases[] = {
      {OutputFormat::Fullchain, all, false},
      {OutputFormat::Cert, {all[0]}, false},
      {OutputFormat::Chain, {all[1], all[2]}, false},
      {OutputFormat::Key, {}, true},
      {OutputFormat::Combined, all, true},
      {OutputFormat::CombinedCertFirst, all, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(outputFormatName(c.format));
    BuiltOutput out = build(c.format, m, m.chain);
    // For Key the list is empty, because certDers skips the key block.
    EXPECT_EQ(certDers(out.bytes), c.certs);
    KeyPtr k = readKey(out.bytes);
    // Certificate-only formats must hold no key block at all.
    EXPECT_EQ(k != nullptr, c.hasKey);
    if (k) {
      // EVP_PKEY_eq returns 1 only for the same key, so the key must be the leaf's and not just
      // any key.
      EXPECT_EQ(EVP_PKEY_eq(k.get(), m.leafKey.get()), 1);
    }
    // emptyChain is expected only for Chain of a lone leaf, as the test further down checks.
    EXPECT_FALSE(out.emptyChain);
  }
  // As served, byte for byte, in the order each one names.
  EXPECT_EQ(build(OutputFormat::Fullchain, m, m.chain).bytes, m.chain);
  // Combined puts the key first; CombinedCertFirst puts the chain first.
  EXPECT_EQ(build(OutputFormat::Combined, m, m.chain).bytes, m.key + m.chain);
  EXPECT_EQ(build(OutputFormat::CombinedCertFirst, m, m.chain).bytes, m.chain + m.key);
}

TEST(CertOutputs, CombinedAddsALineFeedBetweenPiecesThatLackOne) {
  Material m;
  // Dropping the last byte removes the newline after the root's END line.
  std::string chain = m.chain.substr(0, m.chain.size() - 1);  // no final line feed
  BuiltOutput out = build(OutputFormat::CombinedCertFirst, m, chain);
  // A newline is inserted so that the chain's last END line and the key's BEGIN line stay on
  // separate lines.
  EXPECT_EQ(out.bytes, chain + "\n" + m.key);
  EXPECT_EQ(certDers(out.bytes).size(), 3u);
  EXPECT_NE(readKey(out.bytes), nullptr);
}

TEST(CertOutputs, ChainOfTheLeafAloneIsEmptyAndFlagged) {
  Material m;
  // A chain of the leaf alone leaves nothing for Chain to write. The result is empty output with a
  // flag, not a build error.
  BuiltOutput out = build(OutputFormat::Chain, m, m.leaf);
  EXPECT_EQ(out.bytes, "");
  EXPECT_TRUE(out.emptyChain);
}

TEST(CertOutputs, DerIsTheLeaf) {
  Material m;
  BuiltOutput out = build(OutputFormat::Der, m, m.chain);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(out.bytes.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(out.bytes.size()));
  ASSERT_NE(x, nullptr);
  // p must have advanced to the very end, so the output is exactly one DER certificate with
  // nothing after it.
  EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(out.bytes.data()) + out.bytes.size());
  X509_free(x);
  EXPECT_EQ(out.bytes, certDers(m.leaf)[0]);
}

// The file opens with its password alone and holds the leaf (named after
// the entry), the other certificates and the key, under PBES2 with a
// SHA-256 MAC.
TEST(CertOutputs, Pkcs12OpensWithItsPassword) {
  Material m;
  // The empty password is tried as well; the file must still verify and open with it.
  for (std::string password : {"s3cret", ""}) {
    SCOPED_TRACE("password [" + password + "]");
    BuiltOutput out = build(OutputFormat::Pkcs12, m, m.chain, password);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(out.bytes.data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(out.bytes.size()));
    ASSERT_NE(p12, nullptr);
    if (!password.empty()) {
      // A MAC that any password verified would prove nothing, so a wrong password must fail.
      EXPECT_FALSE(PKCS12_verify_mac(p12, "wrong", -1));
    }
    EXPECT_TRUE(PKCS12_verify_mac(p12, password.c_str(), -1));

    const ASN1_OCTET_STRING* salt = nullptr;
    const ASN1_INTEGER* iter = nullptr;
    const X509_ALGOR* macAlgorithm = nullptr;
    // Salt and iteration count are fetched but not checked; only the MAC digest is.
    PKCS12_get0_mac(nullptr, &macAlgorithm, &salt, &iter, p12);
    ASSERT_NE(macAlgorithm, nullptr);
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, macAlgorithm);
    EXPECT_EQ(OBJ_obj2nid(obj), NID_sha256);

    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    ASSERT_NE(safes, nullptr);
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
      PKCS7* p7 = sk_PKCS7_value(safes, i);
      // Only encrypted safes carry a cipher algorithm; safes of other types are skipped.
      if (OBJ_obj2nid(p7->type) != NID_pkcs7_encrypted) continue;
      X509_ALGOR_get0(&obj, nullptr, nullptr, p7->d.encrypted->enc_data->algorithm);
      EXPECT_EQ(OBJ_obj2nid(obj), NID_pbes2);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);

    EVP_PKEY* k = nullptr;
    X509* leaf = nullptr;
    STACK_OF(X509)* rest = nullptr;
    // PKCS12_parse returns the certificate that matches the key as leaf, and the other
    // certificates in a separate stack, all owned by the caller.
    ASSERT_TRUE(PKCS12_parse(p12, password.c_str(), &k, &leaf, &rest));
    EXPECT_EQ(EVP_PKEY_eq(k, m.leafKey.get()), 1);
    int len = 0;
    const unsigned char* alias = X509_alias_get0(leaf, &len);
    // The alias must equal the entry name given to buildOutput.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alias), len), "web-cert");
    // The intermediate and the root.
    EXPECT_EQ(sk_X509_num(rest), 2);
    EVP_PKEY_free(k);
    X509_free(leaf);
    sk_X509_pop_free(rest, X509_free);
    PKCS12_free(p12);
  }
}

TEST(CertOutputs, MatchingComparesMaterialNotBytes) {
  Material m;
  // A second Material has fresh keys, so its outputs carry different certificates and key.
  Material other;  // another leaf and key
  for (OutputFormat f : {OutputFormat::Fullchain, OutputFormat::Cert, OutputFormat::Chain,
                         OutputFormat::Key, OutputFormat::Combined,
                         OutputFormat::CombinedCertFirst, OutputFormat::Pkcs12,
                         OutputFormat::Der}) {
    SCOPED_TRACE(outputFormatName(f));
    std::string current = build(f, m, m.chain, "pw").bytes;
    std::string stale = build(f, other, other.chain, "pw").bytes;
    bool same = false;
    // outputMatches reports a mismatch through same, not as an error; an error here would fail the
    // test.
    ASSERT_FALSE(outputMatches(f, current, m.chain, m.key, "web-cert", "pw", &same));
    EXPECT_TRUE(same);
    ASSERT_FALSE(outputMatches(f, stale, m.chain, m.key, "web-cert", "pw", &same));
    EXPECT_FALSE(same);
    // Unreadable existing content counts as not matching rather than as an error.
    ASSERT_FALSE(outputMatches(f, "garbage", m.chain, m.key, "web-cert", "pw", &same));
    EXPECT_FALSE(same);
  }
  // A keystore rebuilt with the same material matches, though its bytes
  // differ; one under another password or name does not.
  std::string p12 = build(OutputFormat::Pkcs12, m, m.chain, "pw").bytes;
  // Two builds of one material differ byte for byte, so only a comparison of the contents can call
  // them the same.
  EXPECT_NE(p12, build(OutputFormat::Pkcs12, m, m.chain, "pw").bytes);
  bool same = true;
  ASSERT_FALSE(outputMatches(OutputFormat::Pkcs12, p12, m.chain, m.key, "web-cert", "new", &same));
  EXPECT_FALSE(same);
  ASSERT_FALSE(outputMatches(OutputFormat::Pkcs12, p12, m.chain, m.key, "renamed", "pw", &same));
  EXPECT_FALSE(same);
  // The chain changed under the same leaf: the intermediates differ.
  std::string shorter = m.leaf + m.mid;
  // shorter drops the root, so the certificates besides the leaf no longer match.
  ASSERT_FALSE(outputMatches(OutputFormat::Pkcs12, p12, shorter, m.key, "web-cert", "pw", &same));
  EXPECT_FALSE(same);
}

TEST(CertOutputs, AChainThatDoesNotReadIsAnError) {
  Material m;
  BuiltOutput out;
  // Both an empty chain and a text with no certificate in it (the key alone) are build errors.
  EXPECT_TRUE(buildOutput(OutputFormat::Cert, "", m.key, "n", "", &out));
  EXPECT_TRUE(buildOutput(OutputFormat::Cert, m.key, m.key, "n", "", &out));
  bool same = true;
  // An unreadable chain is an error for outputMatches too, unlike unreadable existing content,
  // which only gives same = false.
  EXPECT_TRUE(outputMatches(OutputFormat::Der, "x", "", m.key, "n", "", &same));
}

}  // namespace
