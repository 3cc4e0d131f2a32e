// Reading chains and keys with the crypto library, at the least cost it
// allows. Measured on OpenSSL 3.0 (bench/micro/cert_check_bench.cpp):
// d2i_X509 spends over 100 us per certificate decoding the public key into
// a library key, and every fresh decoder context for a private key costs
// hundreds more. So certificates are parsed with an X.509 template that
// keeps the public key as its DER bytes, only the leaf's key is decoded,
// and the decoder contexts are made once per run and reused. The everyday
// pair, an RSA key and an RSA leaf, needs no decoding at all: see
// rsaPairMatches().
#include "crypto/cert_check.h"

#include "crypto/der.h"
#include "crypto/pem.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <vector>

namespace {

// How far ahead of our clock a leaf's validity may start: clocks differ.
constexpr int64_t kClockSkew = 24 * 3600;

// ---- certificate shape ------------------------------------------------------
// The X.509 Certificate structure field by field (RFC 5280, 4.1), except that
// SubjectPublicKeyInfo stays an algorithm and a bit string.

struct RawPublicKey {
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* key;
};
ASN1_SEQUENCE(RawPublicKey) = {
    ASN1_SIMPLE(RawPublicKey, algorithm, X509_ALGOR),
    ASN1_SIMPLE(RawPublicKey, key, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(RawPublicKey)

struct RawTbs {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serial;
  X509_ALGOR* signature;
  X509_NAME* issuer;
  X509_VAL* validity;
  X509_NAME* subject;
  RawPublicKey* publicKey;
  ASN1_BIT_STRING* issuerUid;
  ASN1_BIT_STRING* subjectUid;
  STACK_OF(X509_EXTENSION)* extensions;
};
ASN1_SEQUENCE(RawTbs) = {
    ASN1_EXP_OPT(RawTbs, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(RawTbs, serial, ASN1_INTEGER),
    ASN1_SIMPLE(RawTbs, signature, X509_ALGOR),
    ASN1_SIMPLE(RawTbs, issuer, X509_NAME),
    ASN1_SIMPLE(RawTbs, validity, X509_VAL),
    ASN1_SIMPLE(RawTbs, subject, X509_NAME),
    ASN1_SIMPLE(RawTbs, publicKey, RawPublicKey),
    ASN1_IMP_OPT(RawTbs, issuerUid, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(RawTbs, subjectUid, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(RawTbs, extensions, X509_EXTENSION, 3),
} ASN1_SEQUENCE_END(RawTbs)

struct RawCert {
  RawTbs* tbs;
  X509_ALGOR* signatureAlgorithm;
  ASN1_BIT_STRING* signature;
};
ASN1_SEQUENCE(RawCert) = {
    ASN1_SIMPLE(RawCert, tbs, RawTbs),
    ASN1_SIMPLE(RawCert, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(RawCert, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(RawCert)

struct RawCertFree {
  void operator()(RawCert* c) const {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(c), ASN1_ITEM_rptr(RawCert));
  }
};
using RawCertPtr = std::unique_ptr<RawCert, RawCertFree>;

// The oldest queued library error as text, or `fallback`; the queue is
// left empty.
std::string libraryReason(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : fallback;
}

Err timeOf(const ASN1_TIME* t, const char* what, Instant* out) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    ERR_clear_error();
    return Err::of(std::string("invalid ") + what + " time");
  }
  *out = utcInstant(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return Err::ok();
}

// Version rules the template cannot express: v1 to v3 only, unique
// identifiers from v2 on, extensions only in v3.
Err checkVersion(const RawTbs& tbs) {
  long version = tbs.version ? ASN1_INTEGER_get(tbs.version) : 0;
  if (version < 0 || version > 2) return Err::of("invalid version");
  if ((tbs.issuerUid || tbs.subjectUid) && version < 1) return Err::of("unique identifiers in a v1 certificate");
  if (tbs.extensions && version < 2) return Err::of("extensions in a certificate before v3");
  return Err::ok();
}

Err parseCertDer(const std::string& der, RawCertPtr* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  RawCertPtr cert(reinterpret_cast<RawCert*>(
      ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(RawCert))));
  if (!cert) return Err::of(libraryReason("not an X.509 certificate"));
  if (p != end) return Err::of("bytes after the certificate");
  if (Err e = checkVersion(*cert->tbs)) return e;
  *out = std::move(cert);
  return Err::ok();
}

Err readLeaf(const RawCert& cert, LeafCert* leaf) {
  const RawTbs& tbs = *cert.tbs;
  if (Err e = timeOf(tbs.validity->notBefore, "start", &leaf->notBefore)) return e;
  if (Err e = timeOf(tbs.validity->notAfter, "end", &leaf->notAfter)) return e;
  unsigned char* der = nullptr;
  int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(tbs.publicKey), &der,
                        ASN1_ITEM_rptr(RawPublicKey));
  if (n <= 0) return Err::of(libraryReason("cannot encode the public key"));
  leaf->publicKeyInfo.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return Err::ok();
}

// ---- keys -------------------------------------------------------------------

// A decoder context made once and reused: making one costs far more than
// decoding a key with it. It writes each result into `result`.
struct Decoder {
  OSSL_DECODER_CTX* ctx = nullptr;
  EVP_PKEY* result = nullptr;
};

enum class KeyForm { Pkcs8, Rsa, Ec, PublicKeyInfo };

Decoder* decoderFor(KeyForm form) {
  static Decoder decoders[4];
  Decoder* d = &decoders[static_cast<int>(form)];
  if (d->ctx != nullptr) return d;
  const char* structure = form == KeyForm::Pkcs8           ? "PrivateKeyInfo"
                          : form == KeyForm::PublicKeyInfo ? "SubjectPublicKeyInfo"
                                                           : "type-specific";
  const char* keyType = form == KeyForm::Rsa ? "RSA" : form == KeyForm::Ec ? "EC" : nullptr;
  int selection = form == KeyForm::PublicKeyInfo ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR;
  d->ctx = OSSL_DECODER_CTX_new_for_pkey(&d->result, "DER", structure, keyType, selection,
                                         nullptr, nullptr);
  return d;
}

// Decodes `der` with one of the cached contexts into a key, or an error.
Err decodeKey(Decoder* d, std::string_view der, const char* what, std::shared_ptr<EVP_PKEY>* out) {
  if (d->ctx == nullptr) return Err::of(std::string("cannot read ") + what);
  d->result = nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  size_t left = der.size();
  int ok = OSSL_DECODER_from_data(d->ctx, &p, &left);
  EVP_PKEY* key = d->result;
  d->result = nullptr;
  if (!ok || key == nullptr || left != 0) {
    EVP_PKEY_free(key);
    return Err::of(std::string(what) + " does not parse: " + libraryReason("malformed"));
  }
  ERR_clear_error();
  out->reset(key, EVP_PKEY_free);
  return Err::ok();
}

bool isPrivateKeyLabel(std::string_view label) {
  constexpr std::string_view kSuffix = "PRIVATE KEY";
  return label.size() >= kSuffix.size() && label.substr(label.size() - kSuffix.size()) == kSuffix;
}

}  // namespace

Err readCertChain(std::string_view pem, LeafCert* leaf) {
  std::vector<PemBlock> blocks;
  if (Err e = readPemBlocks(pem, &blocks)) return Err::of("the chain: " + e.text);
  if (blocks.empty()) return Err::of("the chain holds no PEM certificate");
  LeafCert out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const PemBlock& b = blocks[i];
    if (b.label != "CERTIFICATE") {
      return Err::of("the chain holds a PEM block that is not a certificate (" + b.label + ")");
    }
    std::string which = "certificate " + std::to_string(i + 1) + " of the chain";
    if (!b.headers.empty()) return Err::of(which + " has PEM headers");
    RawCertPtr cert;
    if (Err e = parseCertDer(b.der, &cert)) return Err::of(which + " does not parse: " + e.text);
    if (i == 0) {
      if (Err e = readLeaf(*cert, &out)) return Err::of(which + " does not parse: " + e.text);
    }
  }
  out.chainLength = blocks.size();
  *leaf = std::move(out);
  return Err::ok();
}

namespace {

// The first PEM block of a chain when it is a certificate; only the text
// up to that block's end is decoded.
bool firstCertificate(std::string_view pem, std::vector<PemBlock>* blocks) {
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t end = pem.find(kEnd);
  if (end == std::string_view::npos) return false;
  size_t line = pem.find('\n', end);
  return !readPemBlocks(pem.substr(0, line == std::string_view::npos ? pem.size() : line + 1), blocks) &&
         !blocks->empty() && (*blocks)[0].label == "CERTIFICATE";
}

}  // namespace

bool chainLeafValidity(std::string_view pem, Instant* notBefore, Instant* notAfter) {
  std::vector<PemBlock> blocks;
  return firstCertificate(pem, &blocks) && certificateValidity(blocks[0].der, notBefore, notAfter);
}

namespace {

// The one private key block of a key file, checked for the forms read.
Err privateKeyBlock(std::string_view pem, std::vector<PemBlock>* blocks, const PemBlock** out) {
  if (Err e = readPemBlocks(pem, blocks)) return Err::of("the key: " + e.text);
  const PemBlock* found = nullptr;
  size_t count = 0;
  for (const PemBlock& b : *blocks) {
    if (!isPrivateKeyLabel(b.label)) continue;
    ++count;
    found = &b;
  }
  if (count == 0) return Err::of("the key holds no PEM private key");
  if (count > 1) return Err::of("the key holds " + std::to_string(count) + " PEM private keys");
  const PemBlock& b = *found;
  if (b.label == "ENCRYPTED PRIVATE KEY" || b.headers.find("ENCRYPTED") != std::string::npos) {
    return Err::of("the key is encrypted");
  }
  if (!b.headers.empty()) return Err::of("the key has PEM headers");
  *out = found;
  return Err::ok();
}

Err decodePrivateKey(const PemBlock& b, PrivateKey* out) {
  Decoder* d = b.label == "PRIVATE KEY"       ? decoderFor(KeyForm::Pkcs8)
               : b.label == "RSA PRIVATE KEY" ? decoderFor(KeyForm::Rsa)
               : b.label == "EC PRIVATE KEY"  ? decoderFor(KeyForm::Ec)
                                              : nullptr;
  if (d == nullptr) return Err::of("the key is in a form that is not read (" + b.label + ")");
  PrivateKey key;
  if (Err e = decodeKey(d, b.der, "the key", &key.key)) return e;
  *out = std::move(key);
  return Err::ok();
}

// ---- key consistency ----------------------------------------------------------
// A key whose private numbers do not belong to its modulus and exponent
// matches its certificate, and every handshake then fails. The library's
// pairwise check for RSA also tests p and q for primality, milliseconds per
// key; the arithmetic below is what makes the numbers one key, in a few
// microseconds (bench/RESULTS.md).

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p.
struct RsaNumbers {
  Bn v[8];
};

// n = p*q, e*d = 1 mod lcm(p-1, q-1), and the three CRT values are right.
// e*d = 1 modulo the lcm exactly when it is so modulo p-1 and modulo q-1,
// which spares the gcd (constant-time in the library, and slow).
bool rsaConsistent(const RsaNumbers& k) {
  for (const Bn& b : k.v) {
    if (!b) return false;
  }
  const BIGNUM *n = k.v[0].get(), *e = k.v[1].get(), *d = k.v[2].get(), *p = k.v[3].get(),
               *q = k.v[4].get(), *dp = k.v[5].get(), *dq = k.v[6].get(), *qinv = k.v[7].get();
  static BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return false;
  BN_CTX_start(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* p1 = BN_CTX_get(ctx);
  BIGNUM* q1 = BN_CTX_get(ctx);
  bool ok = q1 != nullptr && BN_mul(t, p, q, ctx) && BN_cmp(t, n) == 0 &&
            BN_sub(p1, p, BN_value_one()) && BN_sub(q1, q, BN_value_one()) &&
            BN_cmp(p1, BN_value_one()) > 0 && BN_cmp(q1, BN_value_one()) > 0 &&
            BN_mod_mul(t, e, d, p1, ctx) && BN_is_one(t) && BN_mod_mul(t, e, d, q1, ctx) &&
            BN_is_one(t) && BN_mod(t, d, p1, ctx) && BN_cmp(t, dp) == 0 &&
            BN_mod(t, d, q1, ctx) && BN_cmp(t, dq) == 0 && BN_mod_mul(t, qinv, q, p, ctx) &&
            BN_is_one(t);
  BN_CTX_end(ctx);
  return ok;
}

Bn bnOf(const std::string& bigEndian) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bigEndian.data()),
                      static_cast<int>(bigEndian.size()), nullptr));
}

// The numbers of a two-prime RSA key the library holds; false for any
// other key, or one with more primes.
bool rsaNumbersOf(EVP_PKEY* key, RsaNumbers* out) {
  if (!EVP_PKEY_is_a(key, "RSA")) return false;
  static const char* const kNames[8] = {
      OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
      OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
      OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  BIGNUM* extra = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR3, &extra) == 1) {
    BN_clear_free(extra);
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    BIGNUM* b = nullptr;
    if (EVP_PKEY_get_bn_param(key, kNames[i], &b) != 1) return false;
    out->v[i].reset(b);
  }
  return true;
}

// The everyday pair, an RSA key and an RSA leaf, compared on their DER
// alone: building the library's keys costs several times the rest of the
// check. True only when both read strictly and modulus and exponent are
// equal, which is what the library's comparison looks at; on anything
// else (another key type, an odd encoding, a mismatch) the keys are built
// and compared the general way, which also gives every error text.
bool rsaPairMatches(const PemBlock& key, const LeafCert& leaf) {
  bool pkcs8 = key.label == "PRIVATE KEY";
  if (!pkcs8 && key.label != "RSA PRIVATE KEY") return false;
  RsaPublicKey ofKey, ofLeaf;
  RsaPrivateNumbers priv;
  if (!rsaPublicHalfOfPrivateKey(key.der, pkcs8, &ofKey, &priv) ||
      !rsaKeyOfPublicKeyInfo(leaf.publicKeyInfo, &ofLeaf) || ofKey.modulus != ofLeaf.modulus ||
      ofKey.exponent != ofLeaf.exponent)
    return false;
  RsaNumbers k{{bnOf(ofKey.modulus), bnOf(ofKey.exponent), bnOf(priv.d), bnOf(priv.p),
                bnOf(priv.q), bnOf(priv.dp), bnOf(priv.dq), bnOf(priv.qinv)}};
  return rsaConsistent(k);
}

}  // namespace

Err readPrivateKey(std::string_view pem, PrivateKey* out) {
  std::vector<PemBlock> blocks;
  const PemBlock* block = nullptr;
  if (Err e = privateKeyBlock(pem, &blocks, &block)) return e;
  return decodePrivateKey(*block, out);
}

Err keyMatchesLeaf(const PrivateKey& key, const LeafCert& leaf, bool* matches) {
  std::shared_ptr<EVP_PKEY> pub;
  Decoder* d = decoderFor(KeyForm::PublicKeyInfo);
  if (Err e = decodeKey(d, leaf.publicKeyInfo, "the certificate's public key", &pub)) return e;
  // Compares the key material itself (modulus and exponent, or curve and
  // point), so the encoding of a point cannot make equal keys differ.
  *matches = key.key && EVP_PKEY_eq(pub.get(), key.key.get()) == 1;
  ERR_clear_error();
  return Err::ok();
}

namespace {

// An EC key on a named curve: whether its public point is its private
// scalar times the generator, one multiplication with the curve's
// precomputed generator table. 0/1, or -1 when the key is not of that
// kind (the library's check decides then). The library's own pairwise
// check also validates the public point (its order: a second, slower
// multiplication), which says nothing of whether the halves belong
// together; the point is the leaf's, already matched.
int ecConsistent(EVP_PKEY* key) {
  char curve[64];
  size_t curveLen = 0;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &curveLen) != 1) {
    return -1;
  }
  int nid = OBJ_sn2nid(curve);
  if (nid == NID_undef) nid = EC_curve_nist2nid(curve);
  if (nid == NID_undef) return -1;
  std::unique_ptr<EC_GROUP, void (*)(EC_GROUP*)> group(EC_GROUP_new_by_curve_name(nid), EC_GROUP_free);
  BIGNUM* d = nullptr;
  unsigned char pub[256];
  size_t pubLen = 0;
  if (!group || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return -1;
  Bn priv(d);
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &pubLen) != 1) return -1;
  std::unique_ptr<EC_POINT, void (*)(EC_POINT*)> want(EC_POINT_new(group.get()), EC_POINT_free);
  std::unique_ptr<EC_POINT, void (*)(EC_POINT*)> got(EC_POINT_new(group.get()), EC_POINT_free);
  if (!want || !got || EC_POINT_oct2point(group.get(), want.get(), pub, pubLen, nullptr) != 1) return 0;
  if (EC_POINT_mul(group.get(), got.get(), priv.get(), nullptr, nullptr, nullptr) != 1) return 0;
  return EC_POINT_cmp(group.get(), got.get(), want.get(), nullptr) == 0 ? 1 : 0;
}

}  // namespace

Err checkKeyConsistent(const PrivateKey& key) {
  bool ok = false;
  RsaNumbers rsa;
  int ec = -1;
  if (key.key && rsaNumbersOf(key.key.get(), &rsa)) {
    ok = rsaConsistent(rsa);
  } else if (key.key && (ec = ecConsistent(key.key.get())) >= 0) {
    ok = ec == 1;
  } else if (key.key) {
    // Other kinds, and EC keys on a curve without a name: the library's
    // pairwise check.
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(nullptr, key.key.get(), nullptr);
    ok = c != nullptr && EVP_PKEY_pairwise_check(c) == 1;
    EVP_PKEY_CTX_free(c);
  }
  ERR_clear_error();
  if (ok) return Err::ok();
  return Err::of("the key's private numbers do not belong to its public key");
}

Err checkCertPayload(std::string_view chain, std::string_view key, Instant now) {
  auto fail = [](const std::string& why) { return Err::of("certificate payload: " + why); };
  LeafCert leaf;
  if (Err e = readCertChain(chain, &leaf)) return fail(e.text);
  std::vector<PemBlock> blocks;
  const PemBlock* block = nullptr;
  if (Err e = privateKeyBlock(key, &blocks, &block)) return fail(e.text);
  if (!rsaPairMatches(*block, leaf)) {
    PrivateKey pk;
    if (Err e = decodePrivateKey(*block, &pk)) return fail(e.text);
    bool matches = false;
    if (Err e = keyMatchesLeaf(pk, leaf, &matches)) return fail(e.text);
    if (!matches) return fail("the key does not match the certificate");
    if (Err e = checkKeyConsistent(pk)) return fail(e.text);
  }
  if (leaf.notAfter.sec < now.sec) return fail("the certificate expired at " + formatRFC3339UTC(leaf.notAfter));
  if (leaf.notBefore.sec > now.sec + kClockSkew) {
    return fail("the certificate is not valid until " + formatRFC3339UTC(leaf.notBefore));
  }
  return Err::ok();
}

bool rsaPairAtAGlance(std::string_view chain, std::string_view key) {
  std::vector<PemBlock> certs, keys;
  const PemBlock* block = nullptr;
  std::string_view spki;
  RsaPublicKey ofKey, ofLeaf;
  if (!firstCertificate(chain, &certs) || !certificatePublicKeyInfo(certs[0].der, &spki) || !rsaKeyOfPublicKeyInfo(spki, &ofLeaf) ||
      privateKeyBlock(key, &keys, &block)) {
    return false;
  }
  bool pkcs8 = block->label == "PRIVATE KEY";
  return (pkcs8 || block->label == "RSA PRIVATE KEY") && rsaPublicHalfOfPrivateKey(block->der, pkcs8, &ofKey) &&
         ofKey.modulus == ofLeaf.modulus && ofKey.exponent == ofLeaf.exponent;
}

// ---- weak keys ------------------------------------------------------------------

namespace {

constexpr uint64_t kLeastRsaBits = 2048;
constexpr uint64_t kLeastExponent = 65537;

// The weakness of an RSA key by its modulus length and exponent.
std::string rsaWeakness(uint64_t bits, uint64_t exponent) {
  if (bits < kLeastRsaBits) return "RSA key of " + std::to_string(bits) + " bits";
  if (exponent < kLeastExponent) return "RSA exponent " + std::to_string(exponent);
  return "";
}

// Bits of a big-endian magnitude without leading zeros.
uint64_t bitsOf(const std::string& magnitude) {
  if (magnitude.empty()) return 0;
  unsigned top = static_cast<unsigned char>(magnitude[0]);
  uint64_t bits = 8 * (magnitude.size() - 1);
  for (; top != 0; top >>= 1) ++bits;
  return bits;
}

uint64_t valueOf(const std::string& magnitude) {
  uint64_t v = 0;
  for (char c : magnitude) v = v << 8 | static_cast<unsigned char>(c);
  return magnitude.size() > 8 ? UINT64_MAX : v;
}

}  // namespace

std::string keyWeakness(const PrivateKey& key) {
  EVP_PKEY* k = key.key.get();
  if (k == nullptr) return "";
  if (EVP_PKEY_is_a(k, "RSA")) {
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_E, &e) != 1) return "";
    Bn exponent(e);
    uint64_t v = BN_num_bits(e) > 63 ? UINT64_MAX : BN_get_word(e);
    return rsaWeakness(static_cast<uint64_t>(EVP_PKEY_get_bits(k)), v);
  }
  if (EVP_PKEY_get_base_id(k) != EVP_PKEY_EC) return "";
  char curve[64];
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &len) != 1) {
    ERR_clear_error();
    return "EC key on a curve without a name";
  }
  int nid = OBJ_sn2nid(curve);
  if (nid == NID_undef) nid = EC_curve_nist2nid(curve);
  if (nid == NID_X9_62_prime256v1 || nid == NID_secp384r1 || nid == NID_secp521r1) return "";
  return std::string("EC key on curve ") + curve;
}

std::string keyPemWeakness(std::string_view pem) {
  std::vector<PemBlock> blocks;
  const PemBlock* block = nullptr;
  if (privateKeyBlock(pem, &blocks, &block)) return "";
  bool pkcs8 = block->label == "PRIVATE KEY";
  RsaPublicKey rsa;
  if ((pkcs8 || block->label == "RSA PRIVATE KEY") && rsaPublicHalfOfPrivateKey(block->der, pkcs8, &rsa)) {
    return rsaWeakness(bitsOf(rsa.modulus), valueOf(rsa.exponent));
  }
  PrivateKey key;
  if (decodePrivateKey(*block, &key)) return "";
  return keyWeakness(key);
}
