/*
 * Tests the client's crypto helpers against known answers and against the crypto library.
 * DecryptAES takes the IV from the first 16 bytes of its input and decrypts the rest in CFB128
 * mode without padding. parseRSAPublicKey reads a strictly encoded DER PKCS#1 public key.
 * rsaPublicHalfOfPrivateKey and rsaKeyOfPublicKeyInfo take modulus and exponent from private keys
 * and SubjectPublicKeyInfo, but only for plain RSA forms. EncryptRSA does PKCS#1 v1.5 encryption,
 * and EncryptRSABase64 decodes, parses and encrypts in one call. DER inputs are assembled by small
 * builders, and the RSA keys are shared and built once.
 */
#include "crypto/crypto.h"

#include "base/encoding.h"
#include "rsa_test_keys.h"

#include <gtest/gtest.h>

namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  // Reads two hex digits per byte; an odd trailing digit is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// ---- AES-CFB128 --------------------------------------------------------

// The plaintext of a decryption that must succeed.
std::string decrypt(std::string_view key, std::string_view ciphertext) {
  std::string out;
  Err e = DecryptAES(key, ciphertext, &out);
  // A failed decryption fails the test, and the output is still returned.
  EXPECT_FALSE(e) << e.text;
  return out;
}

// NIST SP 800-38A appendix F.3, the CFB128 decryption examples for all three
// key sizes (same IV and plaintext in each).
const char kNistIv[] = "000102030405060708090a0b0c0d0e0f";
// 64 bytes, four full 16-byte segments.
const char kNistPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
struct NistCase {
  const char* name;
  const char* key;
  const char* cipher;
};
const NistCase kNist[] = {
    {"CFB128-AES128", "2b7e151628aed2a6abf7158809cf4f3c",
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"CFB128-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
    {"CFB128-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
};

TEST(DecryptAES, NistVectors) {
  for (const NistCase& c : kNist) {
    // The IV goes in front of the ciphertext, where DecryptAES reads it.
    EXPECT_EQ(hexEncode(decrypt(unhex(c.key), unhex(kNistIv) + unhex(c.cipher))), kNistPlain)
        << c.name;
  }
}

// CFB is a stream mode: every prefix of the ciphertext decrypts to the same
// prefix of the plaintext, so the vectors also check payloads that end inside
// a segment (17 bytes: one segment and one byte) and the empty payload.
TEST(DecryptAES, AnyPayloadLengthWithoutPadding) {
  const NistCase& c = kNist[2];
  std::string key = unhex(c.key), iv = unhex(kNistIv), ct = unhex(c.cipher), pt = unhex(kNistPlain);
  // n runs from 0 to 64, so it covers the empty payload and every length that ends inside a
  // segment.
  for (size_t n = 0; n <= ct.size(); ++n) {
    EXPECT_EQ(decrypt(key, iv + ct.substr(0, n)), pt.substr(0, n)) << n;
  }
}

// Made with:
//   printf 'seventeen bytes!!' | openssl enc -aes-256-cfb
//     -K 303132333435363738396162636465666768696a4142434445464748494a2324
//     -iv f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff | xxd -p
// (one command line; the key is the ASCII text below).
TEST(DecryptAES, SeventeenBytesFromCommandLineTool) {
  // 32 ASCII bytes, so this is AES-256.
  std::string key = "0123456789abcdefghijABCDEFGHIJ#$";
  std::string iv = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  std::string ct = unhex("bf3e151738ba84ac0f219e246f8bb539bc");
  EXPECT_EQ(decrypt(key, iv + ct), "seventeen bytes!!");
}

TEST(DecryptAES, WrongKeyGivesGarbageNotError) {
  const NistCase& c = kNist[2];
  std::string key = unhex(c.key);
  key[0] ^= 1;
  std::string out = decrypt(key, unhex(kNistIv) + unhex(c.cipher));
  // CFB has neither padding nor an integrity check, so a wrong key still yields 64 bytes, only
  // different ones.
  EXPECT_EQ(out.size(), 64u);
  EXPECT_NE(hexEncode(out), kNistPlain);
}

TEST(DecryptAES, ShortCiphertextOrBadKeySizeFails) {
  struct Case {
    std::string key, ciphertext, error;
  };
  // 15 bytes is one short of an IV, and 31 bytes is not an AES key size.
  const Case cases[] = {
      {std::string(32, 'k'), std::string(15, 'x'), "ciphertext too short"},
      {std::string(32, 'k'), "", "ciphertext too short"},
      {std::string(31, 'k'), std::string(20, 'x'), "crypto/aes: invalid key size 31"},
      {std::string(31, 'k'), "", "crypto/aes: invalid key size 31"},  // the key is checked first
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    Err e = DecryptAES(c.key, c.ciphertext, &out);
    EXPECT_TRUE(e) << c.error;
    EXPECT_EQ(e.text, c.error);
    // On error the output is left untouched.
    EXPECT_EQ(out, "untouched");
  }
  // Exactly 16 bytes is an IV with nothing after it, which decrypts to empty text.
  EXPECT_EQ(decrypt(std::string(32, 'k'), std::string(16, 'x')), "");
}

// ---- DER parsing -------------------------------------------------------

std::string derLength(size_t n) {
  // Lengths below 0x80 take the short form. Larger ones are written as 0x80 plus the byte count,
  // then the big-endian bytes: 300 gives 82 01 2c.
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string b;
  for (; n; n >>= 8) b.insert(b.begin(), static_cast<char>(n & 0xff));
  return static_cast<char>(0x80 | b.size()) + b;
}
std::string tlv(uint8_t tag, const std::string& content) {
  return static_cast<char>(tag) + derLength(content.size()) + content;
}
// Minimal INTEGER for a positive magnitude.
std::string integer(std::string mag) {
  // A zero byte is added when the top bit is set, so the value does not read as negative, and an
  // empty magnitude becomes the single byte 00.
  if (mag.empty() || (static_cast<uint8_t>(mag[0]) & 0x80)) mag.insert(mag.begin(), '\0');
  return tlv(0x02, mag);
}
std::string seq(const std::string& content) { return tlv(0x30, content); }

// 1024-bit odd modulus with the top bit set (needs a leading zero in DER).
const std::string kN = "\xc5" + std::string(126, '\x5a') + "\x01";
// 65537, big-endian.
const std::string kE = "\x01\x00\x01";

struct DerCase {
  const char* what;
  std::string der;
  const char* errorHas;  // nullptr: accepted
};

std::vector<DerCase> derCases() {
  std::string n = integer(kN), e = integer(kE);
  // body is 137 bytes: 132 for the modulus INTEGER (02, 81 81, then 129 bytes) and 5 for the
  // exponent INTEGER (02 03, then 3 bytes).
  std::string body = n + e;
  // Exponents up to 2^31-1 are accepted and larger ones refused. An even modulus still parses,
  // because only the encoding is checked here. "30 82 00 89" spells the 137 of body with a
  // needless leading zero byte, "30 81 05" uses the long form for a length under 128, and "30 84
  // 7f ff ff ff" claims far more bytes than follow.
  return {
      {"exponent 65537", seq(n + e), nullptr},
      {"exponent 1", seq(n + integer("\x01")), nullptr},
      {"exponent 2", seq(n + integer("\x02")), nullptr},
      {"exponent 3", seq(n + integer("\x03")), nullptr},
      {"exponent 2^31-1", seq(n + integer("\x7f\xff\xff\xff")), nullptr},
      {"exponent 2^31", seq(n + integer(std::string("\x80\x00\x00\x00", 4))), "too large"},
      {"exponent 2^32+1", seq(n + integer(std::string("\x01\x00\x00\x00\x01", 5))), "too large"},
      {"even modulus parses", seq(integer("\xc5\x02") + e), nullptr},
      {"trailing byte", seq(body) + std::string(1, '\0'), "trailing"},
      {"extra element", seq(body + integer("\x05")), "extra"},
      {"only one integer", seq(n), "truncated"},
      {"empty sequence", seq(""), "truncated"},
      {"empty input", "", "truncated"},
      {"non-minimal integer 00 01", seq(tlv(0x02, std::string("\x00\x01", 2) + kN) + e), "minimal"},
      {"non-minimal integer ff 80", seq(n + tlv(0x02, "\xff\x80")), "minimal"},
      {"negative modulus", seq(tlv(0x02, kN) + e), "negative"},
      {"negative exponent", seq(n + tlv(0x02, "\xff")), "negative"},
      {"zero modulus", seq(tlv(0x02, std::string(1, '\0')) + e), "zero"},
      {"zero exponent", seq(n + tlv(0x02, std::string(1, '\0'))), "zero"},
      {"empty integer", seq(n + tlv(0x02, "")), "empty"},
      {"wrong outer tag", tlv(0x31, body), "SEQUENCE"},
      {"wrong inner tag", seq(n + tlv(0x03, kE)), "INTEGER"},
      {"long form where short fits", std::string("\x30\x81\x05", 3) + integer("\x03") + integer("\x03"),
       "short form"},
      {"long form with leading zero", std::string("\x30\x82\x00", 3) + derLength(body.size()).substr(1) + body,
       "minimal"},
      {"indefinite length", std::string("\x30\x80", 2) + body + std::string(2, '\0'), "indefinite"},
      {"length beyond data", std::string("\x30\x84\x7f\xff\xff\xff", 6) + body, "exceeds"},
      {"length of five bytes", std::string("\x30\x85\x01\x00\x00\x00\x00", 7) + body, "too large"},
      {"high tag number", std::string("\x3f\x01\x00", 3), "tag"},
  };
}

TEST(ParseRSAPublicKey, AcceptRefuseTable) {
  for (const DerCase& c : derCases()) {
    RsaPublicKey key;
    Err e = parseRSAPublicKey(c.der, &key);
    if (!c.errorHas) {
      EXPECT_FALSE(e) << c.what << ": " << e.text;
      continue;
    }
    ASSERT_TRUE(e) << c.what;
    // Each refusal must name its reason, so a case cannot pass by failing for some other reason.
    EXPECT_NE(e.text.find(c.errorHas), std::string::npos) << c.what << ": " << e.text;
  }
}

TEST(ParseRSAPublicKey, YieldsMagnitudesWithoutLeadingZero) {
  RsaPublicKey key;
  ASSERT_FALSE(parseRSAPublicKey(seq(integer(kN) + integer(kE)), &key));
  // The magnitudes come back without the sign byte that integer() added.
  EXPECT_EQ(key.modulus, kN);
  EXPECT_EQ(key.exponent, kE);
}

TEST(ParseRSAPublicKey, ReadsLibraryWrittenKeyAndRefusesItsSpkiForm) {
  testkeys::Pkey pk = testkeys::generated(2048);
  RsaPublicKey key;
  Err e = parseRSAPublicKey(testkeys::pkcs1Der(pk), &key);
  ASSERT_FALSE(e) << e.text;
  EXPECT_EQ(key.modulus, testkeys::modulus(pk));
  EXPECT_EQ(key.exponent, testkeys::exponent(pk));

  // The library's SubjectPublicKeyInfo form of the same key is refused, and the error names both
  // forms.
  e = parseRSAPublicKey(testkeys::spkiDer(pk), &key);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text.find("SubjectPublicKeyInfo"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("PKCS#1"), std::string::npos) << e.text;
}

// ---- RSA key halves ------------------------------------------------------

const std::string kRsaAlgorithm =
    seq(tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01") + std::string("\x05\x00", 2));
// Unlike kRsaAlgorithm, this one has no NULL parameters after the identifier.
const std::string kPssAlgorithm = seq(tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a"));

// A two-prime RSAPrivateKey around kN and kE with stand-in private values.
std::string rsaPrivate(const std::string& version = integer(std::string(1, '\0')),
                       const std::string& tail = "") {
  std::string priv;
  // Six one-byte values, 0x11 up to 0x66, each below 0x80, so each INTEGER is encoded as 02 01 xx.
  for (int i = 0; i < 6; ++i) priv += integer(std::string(1, static_cast<char>(0x11 * (i + 1))));
  // Version, modulus, public exponent, then six private integers: nine in all. A nonempty tail
  // adds a tenth.
  return seq(version + integer(kN) + integer(kE) + priv + tail);
}
std::string pkcs8(const std::string& inner, const std::string& algorithm = kRsaAlgorithm,
                  const std::string& tail = "") {
  // Version 0, the algorithm, then the private key inside an OCTET STRING. tail appends whatever
  // follows, such as an attributes field.
  return seq(integer(std::string(1, '\0')) + algorithm + tlv(0x04, inner) + tail);
}

TEST(RsaKeyHalves, PrivateKeyFormsTakenOrLeftToTheLibrary) {
  struct Case {
    const char* what;
    std::string der;
    bool pkcs8;
    bool taken;
  } cases[] = {
      {"PKCS#1", rsaPrivate(), false, true},
      {"PKCS#8", pkcs8(rsaPrivate()), true, true},
      {"PKCS#1 read as PKCS#8", rsaPrivate(), true, false},
      {"PKCS#8 read as PKCS#1", pkcs8(rsaPrivate()), false, false},
      {"multi-prime version 1", rsaPrivate(integer("\x01")), false, false},
      {"a tenth integer", rsaPrivate(integer(std::string(1, '\0')), integer("\x05")), false, false},
      {"trailing byte", rsaPrivate() + std::string(1, '\0'), false, false},
      {"PKCS#8 with attributes", pkcs8(rsaPrivate(), kRsaAlgorithm, tlv(0xa0, "")), true, false},
      {"PKCS#8 of RSA-PSS", pkcs8(rsaPrivate(), kPssAlgorithm), true, false},
      {"PKCS#8 without NULL parameters", pkcs8(rsaPrivate(), seq(tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"))),
       true, false},
      {"PKCS#8 version 1", seq(integer("\x01") + kRsaAlgorithm + tlv(0x04, rsaPrivate())), true, false},
      {"non-minimal private value",
       seq(integer(std::string(1, '\0')) + integer(kN) + integer(kE) +
           tlv(0x02, std::string("\x00\x01", 2)) + integer("\x02") + integer("\x03") + integer("\x04") +
           integer("\x05") + integer("\x06")),
       false, false},
      {"zero private value",
       seq(integer(std::string(1, '\0')) + integer(kN) + integer(kE) + integer(std::string(1, '\0')) +
           integer("\x02") + integer("\x03") + integer("\x04") + integer("\x05") + integer("\x06")),
       false, false},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    RsaPublicKey key;
    // false means the function declines the form; per the test's name, such forms are left to the
    // library.
    EXPECT_EQ(rsaPublicHalfOfPrivateKey(c.der, c.pkcs8, &key), c.taken) << c.what;
    if (c.taken) {
      EXPECT_EQ(key.modulus, kN) << c.what;
      EXPECT_EQ(key.exponent, kE) << c.what;
    }
  }
}

TEST(RsaKeyHalves, PublicKeyInfoTakenOnlyForPlainRsa) {
  testkeys::Pkey pk = testkeys::generated(1024);
  RsaPublicKey key;
  ASSERT_TRUE(rsaKeyOfPublicKeyInfo(testkeys::spkiDer(pk), &key));
  EXPECT_EQ(key.modulus, testkeys::modulus(pk));
  EXPECT_EQ(key.exponent, testkeys::exponent(pk));

  // The first content byte of a BIT STRING counts the unused bits, here zero.
  std::string bits = std::string(1, '\0') + seq(integer(kN) + integer(kE));
  EXPECT_TRUE(rsaKeyOfPublicKeyInfo(seq(kRsaAlgorithm + tlv(0x03, bits)), &key));
  struct {
    const char* what;
    std::string der;
  } refused[] = {
      {"unused bits", seq(kRsaAlgorithm + tlv(0x03, "\x01" + bits.substr(1)))},
      {"RSA-PSS", seq(kPssAlgorithm + tlv(0x03, bits))},
      {"trailing byte", seq(kRsaAlgorithm + tlv(0x03, bits)) + std::string(1, '\0')},
      {"bytes after the key", seq(kRsaAlgorithm + tlv(0x03, bits + std::string(1, '\0')))},
      {"bare PKCS#1", seq(integer(kN) + integer(kE))},
  };
  // Each refused form must give false, whatever key may be left over from earlier calls.
  for (const auto& c : refused) EXPECT_FALSE(rsaKeyOfPublicKeyInfo(c.der, &key)) << c.what;
}

// ---- RSA encryption ----------------------------------------------------

struct Keys {
  testkeys::Pkey big = testkeys::generated(2048);
  testkeys::Pkey small = testkeys::assembled(172, 172);  // 344 bits, k = 43
  testkeys::Pkey tiny = testkeys::assembled(168, 168);   // 336 bits, k = 42
};
const Keys& keys() {
  // A static local, so the keys are built once and shared by every test.
  static const Keys k;
  return k;
}

RsaPublicKey publicOf(const testkeys::Pkey& pk) {
  return {testkeys::modulus(pk), testkeys::exponent(pk)};
}

TEST(EncryptRSA, RoundTripsThroughPrivateKey) {
  for (const testkeys::Pkey& pk : {keys().big, keys().small}) {
    ASSERT_TRUE(pk);
    RsaPublicKey pub = publicOf(pk);
    size_t k = pub.modulus.size();
    // k - 11 is the longest message PKCS#1 v1.5 padding leaves room for: 00 02, at least eight
    // padding bytes, then 00.
    for (size_t len : {size_t{0}, size_t{1}, size_t{32}, k - 11}) {
      std::string msg(len, '\0');
      for (size_t i = 0; i < len; ++i) msg[i] = static_cast<char>('a' + i % 26);
      std::string ct;
      Err e = EncryptRSA(pub, msg, &ct);
      ASSERT_FALSE(e) << k << "/" << len << ": " << e.text;
      // The ciphertext is always k bytes, whatever the message length.
      EXPECT_EQ(ct.size(), k);
      EXPECT_EQ(testkeys::decrypt(pk, ct), msg) << k << "/" << len;
    }
  }
}

TEST(EncryptRSA, MessageLimitIsKMinus11) {
  for (const testkeys::Pkey& pk : {keys().big, keys().small, keys().tiny}) {
    RsaPublicKey pub = publicOf(pk);
    size_t k = pub.modulus.size();
    std::string ct;
    EXPECT_FALSE(EncryptRSA(pub, std::string(k - 11, 'm'), &ct)) << k;
    Err e = EncryptRSA(pub, std::string(k - 10, 'm'), &ct);
    ASSERT_TRUE(e) << k;
    EXPECT_NE(e.text.find("message too long"), std::string::npos) << e.text;
  }
  // A 42-byte modulus cannot carry a 32-byte token.
  std::string ct;
  // tiny has k = 42, so its limit is 31 bytes, one short of 32.
  EXPECT_TRUE(EncryptRSA(publicOf(keys().tiny), std::string(32, 't'), &ct));
}

// With a 337-bit modulus (top byte 0x01) most ciphertexts are numbers that
// fit in k-1 bytes; they must still come out as k bytes, zero-padded.
TEST(EncryptRSA, ShortResultsAreLeftPaddedToK) {
  testkeys::Pkey pk = testkeys::assembled(168, 169);
  ASSERT_TRUE(pk);
  RsaPublicKey pub = publicOf(pk);
  ASSERT_EQ(pub.modulus.size(), 43u);
  int leadingZero = 0;
  for (int i = 0; i < 20; ++i) {
    std::string ct;
    ASSERT_FALSE(EncryptRSA(pub, "0123456789abcdefghijABCDEFGHIJ#$", &ct));
    ASSERT_EQ(ct.size(), 43u);
    // Counts results whose first byte is the zero padding. Each try uses fresh random padding, so
    // over 20 tries at least one is expected.
    leadingZero += ct[0] == '\0';
    EXPECT_EQ(testkeys::decrypt(pk, ct), "0123456789abcdefghijABCDEFGHIJ#$");
  }
  EXPECT_GT(leadingZero, 0);
}

TEST(EncryptRSA, SameMessageGivesDifferentCiphertexts) {
  RsaPublicKey pub = publicOf(keys().big);
  std::string a, b;
  ASSERT_FALSE(EncryptRSA(pub, "token", &a));
  ASSERT_FALSE(EncryptRSA(pub, "token", &b));
  // The padding is random, so two encryptions of one message differ.
  EXPECT_NE(a, b);
}

TEST(EncryptRSA, RefusesBadKeys) {
  std::string n = testkeys::modulus(keys().big);
  std::string evenN = n;
  // Clearing the low bit makes the modulus even.
  evenN.back() = static_cast<char>(evenN.back() & ~1);
  // An empty modulus is refused as not odd. Exponents below 3 are too small, and 2^31 or more too
  // large.
  const std::pair<RsaPublicKey, const char*> cases[] = {
      {{evenN, "\x01\x00\x01"}, "odd"},
      {{"", "\x01\x00\x01"}, "odd"},
      {{n, ""}, "too small"},
      {{n, "\x01"}, "too small"},
      {{n, std::string("\x80\x00\x00\x00", 4)}, "too large"},
      {{n, std::string("\x01\x00\x00\x00\x01", 5)}, "too large"},
  };
  for (const auto& [pub, errorHas] : cases) {
    std::string ct = "untouched";
    Err e = EncryptRSA(pub, "m", &ct);
    ASSERT_TRUE(e) << errorHas;
    EXPECT_NE(e.text.find(errorHas), std::string::npos) << e.text;
    EXPECT_EQ(ct, "untouched");
  }
  // The smallest and largest accepted exponents.
  std::string ct;
  EXPECT_FALSE(EncryptRSA({n, "\x03"}, "m", &ct));
  EXPECT_FALSE(EncryptRSA({n, "\x7f\xff\xff\xff"}, "m", &ct));
}

TEST(EncryptRSABase64, RoundTripOnWrappedPemBody) {
  const testkeys::Pkey& pk = keys().big;
  // Base64 of the PKCS#1 DER, the body of a PEM public key.
  std::string b64 = base64Encode(testkeys::pkcs1Der(pk));
  std::string wrapped;
  // The same text wrapped in 64-character lines ending in CRLF; both forms must decode.
  for (size_t i = 0; i < b64.size(); i += 64) wrapped += b64.substr(i, 64) + "\r\n";
  for (const std::string& text : {b64, wrapped}) {
    std::string ct;
    Err e = EncryptRSABase64(text, "0123456789abcdefghijABCDEFGHIJ#$", &ct);
    ASSERT_FALSE(e) << e.text;
    // A 2048-bit key gives a 256-byte ciphertext.
    EXPECT_EQ(ct.size(), 256u);
    EXPECT_EQ(testkeys::decrypt(pk, ct), "0123456789abcdefghijABCDEFGHIJ#$");
  }
}

// Each step's error comes back exactly as that step made it.
TEST(EncryptRSABase64, ReturnsTheFailedStepsErrorUnchanged) {
  const testkeys::Pkey& pk = keys().big;
  std::string good = base64Encode(testkeys::pkcs1Der(pk));
  std::string spki = testkeys::spkiDer(pk);
  // Each expected error is taken from the step that fails, so the texts stay in step with that
  // step.
  auto parseError = [](const std::string& der) {
    RsaPublicKey k;
    return parseRSAPublicKey(der, &k).text;
  };
  std::string unused;
  // 246 bytes is one over the limit of k - 11 = 245 for the 2048-bit key.
  std::string tooLongError = EncryptRSA(publicOf(pk), std::string(246, 'x'), &unused).text;

  struct Case {
    std::string key, content, want;
  };
  // Byte 4 of "Zm9v YmFy" is the space. Cutting one character from the good text makes decoding
  // fail at offset good.size() - 1.
  const Case cases[] = {
      {"Zm9v YmFy", "m", "illegal base64 data at input byte 4"},
      {good.substr(0, good.size() - 1), "m",
       "illegal base64 data at input byte " + std::to_string(good.size() - 1)},
      {"", "m", parseError("")},
      {base64Encode(spki), "m", parseError(spki)},
      {good, std::string(246, 'x'), tooLongError},
  };
  for (const Case& c : cases) {
    std::string ct = "untouched";
    Err e = EncryptRSABase64(c.key, c.content, &ct);
    ASSERT_TRUE(e) << c.want;
    // want must not be empty, so an empty error text cannot match by accident.
    EXPECT_FALSE(c.want.empty());
    EXPECT_EQ(e.text, c.want);
    EXPECT_EQ(ct, "untouched");
  }
}

// A run keeps the built key between tokens; a different text, a broken
// one, or a message too long for the kept key must still be judged afresh.
TEST(EncryptRSABase64, EveryCallUsesTheKeyTextItIsGiven) {
  const testkeys::Pkey& big = keys().big;
  const testkeys::Pkey& small = keys().small;
  const std::string bigText = base64Encode(testkeys::pkcs1Der(big));
  const std::string smallText = base64Encode(testkeys::pkcs1Der(small));
  const std::string token = "0123456789abcdefghijABCDEFGHIJ#$";
  std::string unused;
  // token plus "!" is 33 bytes, one over small's limit of 43 - 11 = 32.
  const std::string tooLong = EncryptRSA(publicOf(small), token + "!", &unused).text;  // k = 43
  ASSERT_FALSE(tooLong.empty());
  // Two rounds alternate between the keys, so a key kept from a previous call would show as a
  // wrong ciphertext or a missed error.
  for (int round = 0; round < 2; ++round) {
    std::string ct;
    ASSERT_FALSE(EncryptRSABase64(bigText, token, &ct));
    EXPECT_EQ(testkeys::decrypt(big, ct), token);
    ASSERT_FALSE(EncryptRSABase64(smallText, "short", &ct));
    // 43 bytes proves the small key was used, not the big one from the call before.
    EXPECT_EQ(ct.size(), 43u);
    EXPECT_EQ(testkeys::decrypt(small, ct), "short");
    EXPECT_EQ(EncryptRSABase64(smallText, token + "!", &ct).text, tooLong);
    // Broken key text is refused even right after a good key was built.
    EXPECT_EQ(EncryptRSABase64("Zm9v YmFy", token, &ct).text, "illegal base64 data at input byte 4");
  }
}

}  // namespace
