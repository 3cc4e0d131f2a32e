/*
 * Reads the few DER structures the program needs, by hand and strictly. readTlv is the one
 * primitive everything builds on. It takes a string_view, reads the element at its front and
 * advances the view past it, so each reader walks its input by repeated calls. parseRSAPublicKey
 * returns error texts. The other public readers turn any failure into false and drop the text.
 * Outputs are written only once every field has read, and key magnitudes are copied out while
 * certificatePublicKeyInfo's result points into the caller's bytes.
 */
#include "crypto/der.h"

#include <cstdint>

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;

// AlgorithmIdentifier { rsaEncryption (1.2.840.113549.1.1.1), NULL }, whole.
constexpr std::string_view kRsaEncryptionAlgorithm(
    "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 15);
// SEQUENCE's tag number 0x10 with the constructed bit 0x20 set.
constexpr uint8_t kTagSequence = 0x30;

// Every form error from readTlv and readPositiveInteger carries this prefix; the zero and negative
// cases use their own "x509: RSA" text instead.
Err malformed(const std::string& why) {
  return Err::of("x509: malformed PKCS#1 RSA public key: " + why);
}

// One tag-length-value element.
struct Tlv {
  uint8_t tag = 0;
  std::string_view content;
};

// Reads the element at the front of `*in` and advances past it.
Err readTlv(std::string_view* in, Tlv* out) {
  std::string_view s = *in;
  if (s.size() < 2) return malformed("truncated element");
  uint8_t tag = static_cast<uint8_t>(s[0]);
  // Tag numbers of 31 and up continue in further tag bytes, which this reader does not follow; low
  // five bits of 0x1f mark that form.
  if ((tag & 0x1f) == 0x1f) return malformed("unsupported high tag number");
  uint8_t first = static_cast<uint8_t>(s[1]);
  size_t pos = 2;
  // Short form: a first byte below 0x80 is the length itself, e.g. 0x05 means five content bytes.
  size_t length = first;
  if (first == 0x80) return malformed("indefinite length");
  if (first > 0x80) {
    // Long form: the low seven bits count the length bytes that follow, at most four so the length
    // fits 32 bits; e.g. 0x82 0x01 0x00 is 256.
    size_t count = first & 0x7f;
    if (count > 4) return malformed("length too large");
    if (s.size() - pos < count) return malformed("truncated length");
    // DER forbids a leading zero length byte and the long form for lengths under 128: 0x81 0x7f is
    // refused where 0x7f alone would do, while 0x81 0x80 gives 128.
    if (s[pos] == 0) return malformed("length not minimally encoded");
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(s[pos + i]);
    pos += count;
    if (length < 0x80) return malformed("long-form length where the short form fits");
  }
  // pos never exceeds the size here, so the unsigned subtraction cannot wrap; `*in` advances only
  // once the whole element is present.
  if (s.size() - pos < length) return malformed("length exceeds the data");
  out->tag = tag;
  out->content = s.substr(pos, length);
  in->remove_prefix(pos + length);
  return Err::ok();
}

// A positive INTEGER in minimal two's complement; yields its magnitude
// without leading zero bytes.
Err readPositiveInteger(std::string_view* in, const char* name, std::string* out) {
  Tlv t;
  if (Err e = readTlv(in, &t)) return e;
  if (t.tag != kTagInteger) return malformed(std::string(name) + " is not an INTEGER");
  std::string_view c = t.content;
  if (c.empty()) return malformed(std::string(name) + " is an empty INTEGER");
  uint8_t b0 = static_cast<uint8_t>(c[0]);
  // A leading 0x00 is allowed only before a byte with its top bit set, and a leading 0xff only
  // before one without: 00 7f and ff 80 are refused, 00 80 is the magnitude 0x80.
  if (c.size() > 1) {
    uint8_t b1 = static_cast<uint8_t>(c[1]);
    if ((b0 == 0x00 && b1 < 0x80) || (b0 == 0xff && b1 >= 0x80))
      return malformed(std::string(name) + " INTEGER not minimally encoded");
  }
  // A set top bit in the first byte makes the number negative, which is reported with its own text
  // rather than as malformed.
  if (b0 & 0x80) return Err::of(std::string("x509: RSA ") + name + " is negative");
  // The one permitted 0x00 is the sign byte of a positive number; stripping it leaves nothing only
  // for zero, encoded as the single byte 00.
  if (b0 == 0x00) c.remove_prefix(1);
  if (c.empty()) return Err::of(std::string("x509: RSA ") + name + " is zero");
  *out = std::string(c);
  return Err::ok();
}

// SEQUENCE { SEQUENCE { OID, ... }, BIT STRING }: the X.509 public key form.
bool looksLikeSubjectPublicKeyInfo(std::string_view seqContent) {
  Tlv algo, bits;
  if (readTlv(&seqContent, &algo) || algo.tag != kTagSequence) return false;
  if (readTlv(&seqContent, &bits) || bits.tag != kTagBitString) return false;
  // Only the shape is checked, not which algorithm; parseRSAPublicKey uses the result just to name
  // the form in its error.
  if (!seqContent.empty()) return false;
  Tlv oid;
  std::string_view a = algo.content;
  return !readTlv(&a, &oid) && oid.tag == kTagOid;
}

// Reads one element of tag `tag` from the front of `*in`.
bool take(std::string_view* in, uint8_t tag, std::string_view* content) {
  Tlv t;
  // On a tag mismatch `*in` has already moved past the element; every caller gives up on false, so
  // that never matters.
  if (readTlv(in, &t) || t.tag != tag) return false;
  *content = t.content;
  return true;
}

// A small non-negative INTEGER equal to `want` (0 or 1), minimally encoded.
bool takeVersion(std::string_view* in, uint8_t want) {
  std::string_view c;
  // Zero and one each encode as one content byte, so longer content is either non-minimal or
  // another value.
  return take(in, kTagInteger, &c) && c.size() == 1 && static_cast<uint8_t>(c[0]) == want;
}

// The modulus and exponent at the front of an RSA key's body. Sizes no
// library would take on (a modulus over 16384 bits, an exponent over 64)
// are left to the library to refuse.
bool takeModulusAndExponent(std::string_view* body, RsaPublicKey* out) {
  RsaPublicKey key;
  if (readPositiveInteger(body, "modulus", &key.modulus) || key.modulus.size() > 2048) return false;
  if (readPositiveInteger(body, "exponent", &key.exponent) || key.exponent.size() > 8) return false;
  *out = std::move(key);
  return true;
}

bool takeRsaPrivateKey(std::string_view der, RsaPublicKey* out, RsaPrivateNumbers* numbers) {
  std::string_view body;
  // The RSAPrivateKey SEQUENCE must fill `der` exactly, and version 0 is the two-prime form.
  if (!take(&der, kTagSequence, &body) || !der.empty()) return false;
  if (!takeVersion(&body, 0)) return false;
  RsaPublicKey key;
  if (!takeModulusAndExponent(&body, &key)) return false;
  RsaPrivateNumbers n;
  // The six private values follow in RSAPrivateKey's field order: privateExponent, prime1, prime2,
  // exponent1, exponent2, coefficient.
  for (std::string* v : {&n.d, &n.p, &n.q, &n.dp, &n.dq, &n.qinv}) {
    if (readPositiveInteger(&body, "private value", v)) return false;
  }
  // Anything left over, such as otherPrimeInfos, refuses the key.
  if (!body.empty()) return false;
  *out = std::move(key);
  if (numbers) *numbers = std::move(n);
  return true;
}

}  // namespace

bool rsaKeyOfPublicKeyInfo(std::string_view der, RsaPublicKey* out) {
  std::string_view info, bits;
  if (!take(&der, kTagSequence, &info) || !der.empty()) return false;
  // The AlgorithmIdentifier is matched byte for byte against the whole rsaEncryption-with-NULL
  // encoding, so another OID or absent parameters fail here without further parsing.
  if (info.substr(0, kRsaEncryptionAlgorithm.size()) != kRsaEncryptionAlgorithm) return false;
  info.remove_prefix(kRsaEncryptionAlgorithm.size());
  if (!take(&info, kTagBitString, &bits) || !info.empty()) return false;
  // The BIT STRING's first content byte counts the unused bits of its last byte; a DER key is
  // whole bytes, so it must be 0, and the key starts after it.
  if (bits.empty() || bits[0] != 0) return false;  // unused bits
  RsaPublicKey key;
  // The inner RSAPublicKey gets the full strict parse, exponent limit included; its error text is
  // dropped, and a modulus over 2048 bytes is refused too.
  if (parseRSAPublicKey(bits.substr(1), &key) || key.modulus.size() > 2048) return false;
  *out = std::move(key);
  return true;
}

bool rsaPublicHalfOfPrivateKey(std::string_view der, bool pkcs8, RsaPublicKey* out,
                               RsaPrivateNumbers* numbers) {
  if (!pkcs8) return takeRsaPrivateKey(der, out, numbers);
  std::string_view info, inner;
  if (!take(&der, kTagSequence, &info) || !der.empty()) return false;
  if (!takeVersion(&info, 0)) return false;
  if (info.substr(0, kRsaEncryptionAlgorithm.size()) != kRsaEncryptionAlgorithm) return false;
  info.remove_prefix(kRsaEncryptionAlgorithm.size());
  // PrivateKeyInfo is SEQUENCE { version 0, AlgorithmIdentifier, OCTET STRING holding the
  // RSAPrivateKey }; nothing may follow the OCTET STRING, which shuts out the optional attributes.
  if (!take(&info, kTagOctetString, &inner) || !info.empty()) return false;
  return takeRsaPrivateKey(inner, out, numbers);
}

Err parseRSAPublicKey(std::string_view der, RsaPublicKey* out) {
  std::string_view in = der;
  Tlv seq;
  if (Err e = readTlv(&in, &seq)) return e;
  if (seq.tag != kTagSequence) return malformed("not a SEQUENCE");
  if (!in.empty()) return malformed("trailing data after the SEQUENCE");
  // Checked before the integers: a SubjectPublicKeyInfo body starts with a SEQUENCE, which would
  // otherwise fail only as a modulus that is not an INTEGER.
  if (looksLikeSubjectPublicKeyInfo(seq.content))
    return Err::of(
        "x509: this is a SubjectPublicKeyInfo (PKIX, \"BEGIN PUBLIC KEY\") key; "
        "use the PKCS#1 RSAPublicKey form (\"BEGIN RSA PUBLIC KEY\") instead");
  std::string_view body = seq.content;
  RsaPublicKey key;
  if (Err e = readPositiveInteger(&body, "modulus", &key.modulus)) return e;
  if (Err e = readPositiveInteger(&body, "exponent", &key.exponent)) return e;
  if (!body.empty()) return malformed("extra data inside the SEQUENCE");
  // The magnitudes carry no leading zeros, so the size is exact: 65537 is 01 00 01 and passes,
  // while 2^31 is 80 00 00 00, four bytes with the top bit set, and fails.
  if (key.exponent.size() > 4 || (key.exponent.size() == 4 && static_cast<uint8_t>(key.exponent[0]) >= 0x80))
    return Err::of("x509: RSA public exponent too large (above 2^31-1)");
  *out = std::move(key);
  return Err::ok();
}

namespace {

constexpr uint8_t kTagUtcTime = 0x17;
constexpr uint8_t kTagGeneralizedTime = 0x18;
constexpr uint8_t kTagVersion = 0xa0;  // [0] EXPLICIT, constructed

// `n` decimal digits at `s[at]`, or -1.
int digits(std::string_view s, size_t at, size_t n) {
  // No bounds check: callers size the content first, and at most four digits keep v far from
  // overflow.
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool takeTime(std::string_view* in, Instant* out) {
  Tlv t;
  if (readTlv(in, &t)) return false;
  std::string_view c = t.content;
  // A tag that is neither time type gives zero year digits and is refused. UTCTime must be 2 + 10
  // + 'Z' = 13 bytes and GeneralizedTime 15, so seconds are required and fractions or offsets are
  // refused.
  size_t yearDigits = t.tag == kTagUtcTime ? 2 : t.tag == kTagGeneralizedTime ? 4 : 0;
  if (yearDigits == 0 || c.size() != yearDigits + 11 || c.back() != 'Z') return false;
  int year = digits(c, 0, yearDigits);
  size_t at = yearDigits;
  int month = digits(c, at, 2), day = digits(c, at + 2, 2), hour = digits(c, at + 4, 2);
  int minute = digits(c, at + 6, 2), second = digits(c, at + 8, 2);
  // digits() returns -1 for a non-digit, which every lower bound catches; each field's range is
  // checked on its own.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  *out = utcInstant(year, month, day, hour, minute, second);
  return true;
}

// The certificate's to-be-signed part from its validity on: the version,
// serial number, signature algorithm and issuer skipped.
bool tbsFromValidity(std::string_view der, std::string_view* tbs) {
  std::string_view cert, skipped;
  // Bytes after the Certificate, and the fields after its TBSCertificate, are never read.
  if (!take(&der, kTagSequence, &cert) || !take(&cert, kTagSequence, tbs)) return false;
  Tlv first;
  std::string_view peek = *tbs;
  if (readTlv(&peek, &first)) return false;
  // The version is an optional [0] element, absent in version 1 certificates; it is peeked at on a
  // copy and skipped only when present.
  if (first.tag == kTagVersion) *tbs = peek;
  return take(tbs, kTagInteger, &skipped) &&   // serialNumber
         take(tbs, kTagSequence, &skipped) &&  // signature
         take(tbs, kTagSequence, &skipped);    // issuer
}

}  // namespace

bool certificateValidity(std::string_view der, Instant* notBefore, Instant* notAfter) {
  std::string_view tbs, validity;
  // Validity must be a SEQUENCE of exactly two times, notBefore then notAfter; the outputs are set
  // only when both read.
  if (!tbsFromValidity(der, &tbs) || !take(&tbs, kTagSequence, &validity)) return false;
  Instant from, until;
  if (!takeTime(&validity, &from) || !takeTime(&validity, &until) || !validity.empty()) return false;
  *notBefore = from;
  *notAfter = until;
  return true;
}

bool certificatePublicKeyInfo(std::string_view der, std::string_view* publicKeyInfo) {
  std::string_view tbs, skipped;
  if (!tbsFromValidity(der, &tbs) ||
      !take(&tbs, kTagSequence, &skipped) ||  // validity
      !take(&tbs, kTagSequence, &skipped)) {  // subject
    return false;
  }
  std::string_view at = tbs;
  // The views before and after taking the SubjectPublicKeyInfo differ by exactly that element,
  // header included: with 500 bytes before and 206 after, it is the first 294.
  if (!take(&tbs, kTagSequence, &skipped)) return false;
  *publicKeyInfo = at.substr(0, at.size() - tbs.size());
  return true;
}
