#include "token.h"

#include "base/encoding.h"
#include "crypto/crypto.h"
#include "rsa_test_keys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The results of calls that must succeed.
std::string randomText(size_t length) {
  std::string s;
  Err e = randomStr(length, &s);
  EXPECT_FALSE(e) << e.text;
  return s;
}

TokenPair token(const std::string& key) {
  TokenPair t;
  Err e = GenToken(key, &t);
  EXPECT_FALSE(e) << e.text;
  return t;
}

std::string decryptData(const std::string& token, const std::string& data) {
  std::string out;
  Err e = DecryptByToken(token, data, &out);
  EXPECT_FALSE(e) << e.text;
  return out;
}

// ---- randomStr ---------------------------------------------------------

TEST(RandomStr, LengthAndAlphabet) {
  for (size_t len : {0, 1, 32, 1000}) {
    std::string s = randomText(len);
    EXPECT_EQ(s.size(), len);
    EXPECT_EQ(s.find_first_not_of(kAlphabet), std::string::npos) << s;
  }
}

// 6400 tokens of 32 characters. Chi-square against 1/62 per character, once
// over all draws (61 degrees of freedom) and once per position (32 * 61).
// The bounds sit about ten standard deviations above the mean, so a fair
// source never trips them, while a modulo bias (b % 62 without rejecting
// bytes >= 248) gives about 1300 overall and fails.
TEST(RandomStr, UniformOverAlphabetAndPositions) {
  constexpr int kTokens = 6400, kLen = 32;
  std::array<std::array<long, 62>, kLen> perPos{};
  std::array<long, 62> total{};
  for (int t = 0; t < kTokens; ++t) {
    std::string s = randomText(kLen);
    for (int p = 0; p < kLen; ++p) {
      size_t v = kAlphabet.find(s[p]);
      ASSERT_NE(v, std::string::npos);
      ++perPos[p][v];
      ++total[v];
    }
  }
  auto chi = [](const std::array<long, 62>& counts, double expected) {
    double x = 0;
    for (long c : counts) x += (c - expected) * (c - expected) / expected;
    return x;
  };
  double overall = chi(total, kTokens * kLen / 62.0);
  EXPECT_LT(overall, 61 + 10 * 11.05) << "overall chi-square";
  double positional = 0;
  for (const auto& counts : perPos) {
    for (long c : counts) EXPECT_GT(c, 0);  // every character at every position
    positional += chi(counts, kTokens / 62.0);
  }
  EXPECT_LT(positional, 32 * 61 + 10 * 62.5) << "per-position chi-square";
}

// A random source that cannot be set up must fail, never yield a weak
// token. The bogus generator type would stay for the rest of the process,
// so the call runs in a child, which re-runs the binary and so still has
// its generator unconfigured; it reports the error text and whether any
// token came out.
TEST(RandomStrDeath, FailingSourceFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RAND_set_DRBG_type(nullptr, "NO-SUCH-DRBG", nullptr, nullptr, nullptr);
        std::string s = "untouched";
        Err e = randomStr(32, &s);
        std::fprintf(stderr, "%s|%s\n", e.text.c_str(), s.c_str());
        std::exit(e ? 1 : 0);
      },
      testing::ExitedWithCode(1), "^secure random source failed: .+\\|untouched\n$");
}

// ---- GenToken ----------------------------------------------------------

struct TokenKeys : testing::Test {
  static void SetUpTestSuite() {
    big = testkeys::generated(2048);
    tiny = testkeys::assembled(168, 168);  // k = 42: one byte short for a token
  }
  static void TearDownTestSuite() { big.reset(), tiny.reset(); }
  static std::string keyText(const testkeys::Pkey& pk) {
    return base64Encode(testkeys::pkcs1Der(pk));
  }
  static inline testkeys::Pkey big, tiny;
};

TEST_F(TokenKeys, EncryptedTokenIsHexOfCiphertextOfToken) {
  TokenPair a = token(keyText(big));
  TokenPair b = token(keyText(big));
  for (const TokenPair& p : {a, b}) {
    ASSERT_EQ(p.token.size(), 32u);
    EXPECT_EQ(p.token.find_first_not_of(kAlphabet), std::string::npos);
    ASSERT_EQ(p.encryptToken.size(), 512u);
    EXPECT_EQ(p.encryptToken.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string ct;
    for (size_t i = 0; i < 512; i += 2)
      ct += static_cast<char>(std::stoi(p.encryptToken.substr(i, 2), nullptr, 16));
    EXPECT_EQ(testkeys::decrypt(big, ct), p.token);
  }
  EXPECT_NE(a.token, b.token);
  EXPECT_NE(a.encryptToken, b.encryptToken);
}

// The key given is the key used, not one kept from an earlier call.
TEST_F(TokenKeys, ReadsTheKeyAtEachCall) {
  testkeys::Pkey other = testkeys::generated(1024);
  EXPECT_EQ(token(keyText(big)).encryptToken.size(), 512u);
  EXPECT_EQ(token(keyText(other)).encryptToken.size(), 256u);
}

TEST_F(TokenKeys, WrappedKeyTextWorksLikeOneLine) {
  std::string b64 = keyText(big), wrapped;
  for (size_t i = 0; i < b64.size(); i += 64) wrapped += b64.substr(i, 64) + "\n";
  EXPECT_EQ(token(wrapped).encryptToken.size(), 512u);
}

TEST_F(TokenKeys, UnusableKeyFails) {
  RsaPublicKey parsed;
  std::string spki = testkeys::spkiDer(big);
  std::string spkiError = parseRSAPublicKey(spki, &parsed).text;
  std::string emptyError = parseRSAPublicKey("", &parsed).text;
  std::string b64 = keyText(big);
  struct Case {
    const char* what;
    std::string key;
    std::string cause;
  };
  const Case cases[] = {
      {"empty", "", emptyError},
      {"PEM markers", "-----BEGIN RSA PUBLIC KEY-----\n" + b64, "illegal base64 data at input byte 0"},
      {"url-safe", "MIIB-g", "illegal base64 data at input byte 4"},
      {"tab", "MIIB\tCg", "illegal base64 data at input byte 4"},
      {"folded", b64.substr(0, 64) + " " + b64.substr(64) + "\n", "illegal base64 data at input byte 64"},
      {"SubjectPublicKeyInfo", base64Encode(spki), spkiError},
      {"42-byte modulus", keyText(tiny), "crypto/rsa: message too long for RSA key size"},
  };
  for (const Case& c : cases) {
    TokenPair t;
    Err e = GenToken(c.key, &t);
    EXPECT_TRUE(e) << c.what;
    // The first line is the fixed text; a pasted PEM or a folded key gets
    // a hint after it.
    size_t nl = e.text.find('\n');
    EXPECT_EQ(e.text.substr(0, nl), "Error encrypting data:" + c.cause) << c.what;
    std::string what = c.what;
    EXPECT_EQ(nl != std::string::npos, what == "PEM markers" || what == "folded") << c.what;
    if (what == "folded") {
      EXPECT_EQ(e.text.substr(nl + 1, 45), "rsapublickey's lines were joined with spaces:") << e.text;
    }
    EXPECT_EQ(t.token, "") << c.what;
  }
}

// A whole PEM pasted as the key text: the decoder's error stays the first
// line, and the second names what was pasted and the conversion for it.
TEST_F(TokenKeys, PastedPemSaysWhichRecipeApplies) {
  std::string b64 = keyText(big);
  auto pem = [&](const std::string& label) {
    return "-----BEGIN " + label + "-----\n" + b64 + "\n-----END " + label + "-----\n";
  };
  struct Case {
    std::string key;
    std::string hint;  // the second line starts with this
    std::string recipe;  // and holds this
  };
  const Case cases[] = {
      {pem("RSA PUBLIC KEY"), "rsapublickey holds a PEM \"RSA PUBLIC KEY\" block with its marker lines; ",
       "openssl rsa -RSAPublicKey_in -in key.pem -RSAPublicKey_out -outform DER | base64 -w0"},
      {pem("PUBLIC KEY"), "rsapublickey holds a PEM \"PUBLIC KEY\" block",
       "openssl rsa -pubin -in key.pem -RSAPublicKey_out -outform DER | base64 -w0"},
      {"  " + pem("CERTIFICATE"), "rsapublickey holds a PEM \"CERTIFICATE\" block",
       "openssl x509 -in cert.pem -noout -pubkey | openssl rsa -pubin -RSAPublicKey_out"},
      {pem("PRIVATE KEY"), "rsapublickey holds a PEM \"PRIVATE KEY\" block", "that is a private key"},
      {pem("RSA PRIVATE KEY"), "rsapublickey holds a PEM \"RSA PRIVATE KEY\" block", "that is a private key"},
      {pem("X509 CRL"), "rsapublickey holds a PEM \"X509 CRL\" block", "base64 of the DER RSAPublicKey"},
      {"-----BEGIN RSA PUBLIC KEY", "rsapublickey holds a PEM \"RSA PUBLIC KEY\" block", "base64 -w0"},
  };
  for (const Case& c : cases) {
    TokenPair t;
    Err e = GenToken(c.key, &t);
    size_t nl = e.text.find('\n');
    ASSERT_NE(nl, std::string::npos) << c.key;
    EXPECT_EQ(e.text.substr(0, nl), "Error encrypting data:illegal base64 data at input byte 0") << c.key;
    std::string hint = e.text.substr(nl + 1);
    EXPECT_EQ(hint.substr(0, c.hint.size()), c.hint) << c.key;
    EXPECT_NE(hint.find(c.recipe), std::string::npos) << hint;
    EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
  }
}

// ---- DecryptByToken ----------------------------------------------------

// Independent AES-256-CFB encryption, the server's side of the exchange.
std::string serverEncrypt(const std::string& token, const std::string& iv, const std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size(), '\0');
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cfb128(), nullptr,
                     reinterpret_cast<const unsigned char*>(token.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return iv + out;
}

TEST(DecryptByToken, DecryptsPayloadsOneLineOrWrapped) {
  std::string token = randomText(32);
  std::string iv = "IV-sixteen-bytes";
  for (std::string plain : {std::string(""), std::string("{\"fullchain\":\"x\"}"),
                            std::string(1000, 'p') + "\xe4\xb8\xad"}) {
    std::string data = base64Encode(serverEncrypt(token, iv, plain));
    std::string wrapped;
    for (size_t i = 0; i < data.size(); i += 76) wrapped += data.substr(i, 76) + "\r\n";
    EXPECT_EQ(decryptData(token, data), plain);
    EXPECT_EQ(decryptData(token, wrapped), plain);
  }
}

TEST(DecryptByToken, BadDataFails) {
  std::string token = randomText(32);
  std::string good = base64Encode(serverEncrypt(token, "IV-sixteen-bytes", "payload!"));  // 24 bytes
  ASSERT_EQ(good.size(), 32u);
  const std::pair<std::string, std::string> cases[] = {
      {good.substr(0, 30) + "-_", "Error decoding data:illegal base64 data at input byte 30"},
      {good.substr(0, 31), "Error decoding data:illegal base64 data at input byte 31"},
      {base64Encode("fifteen bytes!!"), "ciphertext too short"},
      {"", "ciphertext too short"},
  };
  for (const auto& [data, text] : cases) {
    std::string out = "untouched";
    Err e = DecryptByToken(token, data, &out);
    EXPECT_TRUE(e) << data;
    EXPECT_EQ(e.text, text) << data;
    EXPECT_EQ(out, "untouched") << data;
  }
}

TEST(HideEncryptedToken, EveryCopyBecomesAnEllipsis) {
  const std::string tok = "0a1b2c";
  const std::pair<std::string, std::string> cases[] = {
      {"Get \"http://h:1/api/v1/cert?name=a&token=0a1b2c\": refused",
       "Get \"http://h:1/api/v1/cert?name=a&token=…\": refused"},
      {"Get \"/r?token=0a1b2c\": failed to parse Location header \"/x?token=0a1b2c\"",
       "Get \"/r?token=…\": failed to parse Location header \"/x?token=…\""},
      {"0a1b2c0a1b2c", "……"},
      {"no address here", "no address here"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(hideEncryptedToken(text, tok), shown) << text;
  EXPECT_EQ(hideEncryptedToken("token=", ""), "token=");
}

}  // namespace
