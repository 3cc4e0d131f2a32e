#include "get/fetch_decision.h"

#include "crypto/digest.h"
#include "platform/platform.h"
#include "test_pki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class RenewalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("talven-renewal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    d.Name = "web";
    d.CertFile = (dir / "fullchain.pem").string();
    d.KeyFile = (dir / "privkey.pem").string();
    d.InfoFile = (dir / "info.json").string();
    record.path = (dir / "config.yml.commit").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  void put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  void putAll(const std::string& info) {
    put(d.CertFile, "chain");
    put(d.KeyFile, "key");
    put(d.InfoFile, info);
  }
  static std::string infoWith(const std::string& notAfter) {
    return R"({"Cert":{"domain":"web"},"Info":{"NotBefore":"2020-01-01T00:00:00Z","NotAfter":)" + notAfter +
           "}}";
  }

  bool fetch(const Domain& e) { return mustFetch(needsFetch(e, false, now, kWeek, &record)); }

  static constexpr int64_t kWeek = 7 * 24 * 3600;
  fs::path dir;
  Domain d;
  CommitRecord record;
  // 2030-01-02T03:04:05Z
  const Instant now{1893553445, 0};
};

TEST_F(RenewalTest, MissingFilesFetch) {
  EXPECT_TRUE(fetch(d));
  put(d.CertFile, "x");
  put(d.KeyFile, "x");
  EXPECT_TRUE(fetch(d));  // details file missing
  put(d.InfoFile, infoWith("\"2031-01-01T00:00:00Z\""));
  EXPECT_FALSE(fetch(d));
  fs::remove(d.KeyFile);
  EXPECT_TRUE(fetch(d));
  // Forced: whatever the files say, without looking at them.
  EXPECT_EQ(needsFetch(d, true, now, kWeek, &record), FetchDecision::Forced);
}

TEST_F(RenewalTest, ExpiryDecides) {
  struct {
    std::string info;
    bool fetch;
  } cases[] = {
      {infoWith("\"2030-01-09T03:04:05Z\""), false},        // exactly 7 days
      {infoWith("\"2030-01-09T03:05:05Z\""), false},        // 7 days + 1 minute
      {infoWith("\"2030-01-09T03:03:05Z\""), true},         // 7 days - 1 minute
      {infoWith("\"2030-01-09T03:04:04.999Z\""), true},     // just short
      {infoWith("\"2030-01-09T05:04:05+02:00\""), false},   // same instant, other zone
      {infoWith("\"2030-01-09T01:04:05+02:00\""), true},    // two hours short
      {infoWith("\"2029-12-01T00:00:00Z\""), true},         // in the past
      {infoWith("\"2030-13-01T00:00:00Z\""), true},         // not RFC 3339
      {infoWith("null"), true},
      {infoWith("12345"), true},
      {R"({"Cert":{}})", true},                             // no Info
      {"null", true},
      {"not json", true},
      {"", true},
      {R"({"Info":{"NotAfter":"2031-01-01T00:00:00Z"},"Cert":5})", false},  // odd members ignored
      {R"({"info":{"notafter":"2031-01-01T00:00:00Z"}})", false},           // case ignored
  };
  for (const auto& c : cases) {
    putAll(c.info);
    EXPECT_EQ(fetch(d), c.fetch) << c.info;
  }
}

// The installed leaf counts beside the details file: whichever expires
// first decides. A chain without a readable leaf leaves it to the details.
TEST_F(RenewalTest, InstalledLeafDueFetchesWhateverTheDetailsSay) {
  constexpr long kDay = 86400;
  WallTime t = wallNow();
  Instant at{t.sec, t.nsec};
  testpki::KeyPtr key = testpki::ecKey();
  struct {
    std::string chain;
    const char* notAfter;
    bool fetch;
  } cases[] = {
      {testpki::certPem(key, -kDay, kDay), "\"2099-01-01T00:00:00Z\"", true},  // leaf due tomorrow
      {testpki::certPem(key, -kDay, -60), "\"2099-01-01T00:00:00Z\"", true},   // leaf expired
      {testpki::certPem(key, -kDay, 90 * kDay), "\"2099-01-01T00:00:00Z\"", false},
      {testpki::certPem(key, -kDay, 90 * kDay), "\"2000-01-01T00:00:00Z\"", true},  // details decide
      {"no certificate here", "\"2099-01-01T00:00:00Z\"", false},
  };
  for (const auto& c : cases) {
    put(d.CertFile, c.chain);
    put(d.KeyFile, testpki::pkcs8Pem(key));
    put(d.InfoFile, infoWith(c.notAfter));
    EXPECT_EQ(mustFetch(needsFetch(d, false, at, kWeek, &record)), c.fetch) << c.chain << c.notAfter;
  }
}

// A set up to date by time is checked further: its chain and key are
// trusted when they hash to what the run record kept at install, else they
// must pass the payload check; only a trusted pair is built into outputs.
TEST_F(RenewalTest, TheInstalledSetIsTrustedByItsDigestsOrRepaired) {
  constexpr long kDay = 86400;
  WallTime t = wallNow();
  Instant at{t.sec, t.nsec};
  testpki::KeyPtr key = testpki::ecKey(), other = testpki::ecKey();
  const std::string chain = testpki::certPem(key, -kDay, 90 * kDay);
  const std::string ours = testpki::pkcs8Pem(key), theirs = testpki::pkcs8Pem(other);
  EntryRecord installed;
  installed.chainSha256 = sha256Hex(chain);
  installed.keySha256 = sha256Hex(ours);
  EntryRecord before;  // a record kept before digests were
  Domain withOutput = d;
  withOutput.Outputs = {OutputItem{(dir / "both.pem").string(), "combined"}};
  struct {
    const char* what;
    const Domain* domain;
    std::string key;
    const EntryRecord* record;
    FetchDecision want;
  } cases[] = {
      {"installed pair", &d, ours, &installed, FetchDecision::UpToDate},
      {"matching pair, no digests", &d, ours, &before, FetchDecision::UpToDate},
      {"matching pair, no record", &d, ours, nullptr, FetchDecision::UpToDate},
      {"another key", &d, theirs, &installed, FetchDecision::Repair},
      {"another key, no record", &d, theirs, nullptr, FetchDecision::Repair},
      {"a key that does not read", &d, "key", nullptr, FetchDecision::Repair},
      {"output missing, installed pair", &withOutput, ours, &installed, FetchDecision::Outputs},
      {"output missing, pair not known", &withOutput, ours, &before, FetchDecision::Repair},
      {"output missing, another key", &withOutput, theirs, &installed, FetchDecision::Repair},
  };
  for (const auto& c : cases) {
    put(d.CertFile, chain);
    put(d.KeyFile, c.key);
    put(d.InfoFile, infoWith("\"2099-01-01T00:00:00Z\""));
    DiskPayload disk;
    EXPECT_EQ(needsFetch(*c.domain, false, at, kWeek, &record, c.record, &disk), c.want) << c.what;
    EXPECT_EQ(disk.why.empty(), c.want != FetchDecision::Repair) << c.what << ": " << disk.why;
    if (c.want == FetchDecision::Outputs) {
      EXPECT_EQ(disk.chain + disk.key, chain + c.key) << c.what;
    }
  }
  // The output written as the pair makes it: nothing more to do.
  put(d.KeyFile, ours);
  put(withOutput.Outputs[0].Path, ours + chain);
  EXPECT_EQ(needsFetch(withOutput, false, at, kWeek, &record, &installed), FetchDecision::UpToDate);
}

}  // namespace
