// An entry's outputs as files: the plan's bytes and attributes, the owner,
// group and mode already on the staged file before the commit, and the
// check of an output on disk.
#include "commands/output_plan.h"

#include "test_pki.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Dir {
  fs::path path = fs::temp_directory_path() / ("output_plan_test." + std::to_string(::getpid()));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct Material {
  testpki::KeyPtr leafKey = testpki::ecKey();
  testpki::KeyPtr caKey = testpki::ecKey();
  std::string chain = testpki::certPem(leafKey, -60, 86400, caKey) +
                      testpki::certPem(caKey, -60, 86400, nullptr, "ca.test");
  std::string key = testpki::pkcs8Pem(leafKey);
};

TEST(OutputPlan, PlansEveryItemWithItsDefaultsAndSettings) {
  Dir dir;
  put(dir / "pw", "secret\r\nignored\n");
  Domain d{"web", "c", "k", "i"};
  d.Outputs = {{dir / "a.pem", "combined"},
               {dir / "b.pem", "cert", "", "", "0640"},
               {dir / "c.p12", "pkcs12", "0", "0", "", dir / "pw"},
               {dir / "d.pem", "chain"}};
  Material m;
  std::vector<PlannedOutput> plan;
  ASSERT_FALSE(planOutputs(d, m.chain, m.key, &plan));
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0].bytes, m.key + m.chain);
  EXPECT_EQ(plan[0].newMode, 0600u);
  EXPECT_FALSE(plan[0].attrs.setMode || plan[0].attrs.setOwner || plan[0].attrs.setGroup);
  EXPECT_EQ(plan[1].newMode, 0644u);
  EXPECT_TRUE(plan[1].attrs.setMode);
  EXPECT_EQ(plan[1].attrs.mode, 0640u);
  EXPECT_TRUE(plan[2].attrs.setOwner && plan[2].attrs.setGroup);
  EXPECT_EQ(plan[2].attrs.uid, 0u);
  EXPECT_FALSE(plan[3].emptyChain);

  // The password is the first line without its line break.
  OutputState st;
  put(dir / "c.p12", plan[2].bytes);
  ASSERT_FALSE(checkOutputFile(d, d.Outputs[2], m.chain, m.key, &st));
  EXPECT_EQ(st, OutputState::Same);
  put(dir / "pw", "secret\n");
  ASSERT_FALSE(checkOutputFile(d, d.Outputs[2], m.chain, m.key, &st));
  EXPECT_EQ(st, OutputState::Same);
  put(dir / "pw", "other\n");
  ASSERT_FALSE(checkOutputFile(d, d.Outputs[2], m.chain, m.key, &st));
  EXPECT_EQ(st, OutputState::Differs);

  fs::remove(dir / "pw");
  EXPECT_TRUE(planOutputs(d, m.chain, m.key, &plan));
  EXPECT_TRUE(checkOutputFile(d, d.Outputs[2], m.chain, m.key, &st));
}

TEST(OutputPlan, CheckTellsMissingSameAndDiffering) {
  Dir dir;
  Domain d{"web", "c", "k", "i"};
  d.Outputs = {{dir / "full.pem", "fullchain"}};
  Material m, other;
  OutputState st;
  ASSERT_FALSE(checkOutputFile(d, d.Outputs[0], m.chain, m.key, &st));
  EXPECT_EQ(st, OutputState::Missing);
  EXPECT_TRUE(anyOutputDiffers(d, m.chain, m.key));
  put(dir / "full.pem", m.chain);
  ASSERT_FALSE(checkOutputFile(d, d.Outputs[0], m.chain, m.key, &st));
  EXPECT_EQ(st, OutputState::Same);
  EXPECT_FALSE(anyOutputDiffers(d, m.chain, m.key));
  EXPECT_TRUE(anyOutputDiffers(d, other.chain, other.key));
}

// Owner, group and mode are on the temporary file once it is staged, before
// the commit; the commit keeps them, whatever the umask and the old file.
TEST(OutputPlan, StagedOutputCarriesItsAttributesBeforeTheCommit) {
  Dir dir;
  Material m;
  put(dir / "k.pem", "old");
  ::chmod((dir / "k.pem").c_str(), 0644);
  bool root = ::geteuid() == 0;
  OutputItem item{dir / "k.pem", "key", root ? "12345" : "", root ? "23456" : "", "0640"};
  Domain d{"web", "c", "k", "i", "", {item}};
  std::vector<PlannedOutput> plan;
  ASSERT_FALSE(planOutputs(d, m.chain, m.key, &plan));
  mode_t old = ::umask(077);
  StagedFile f;
  Err e = stagePlannedOutput(plan[0], &f);
  ::umask(old);
  ASSERT_FALSE(e) << e.text;
  struct stat st;
  ASSERT_EQ(::fstatat(stagedDirFd(f), f.temp.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
  }
  ASSERT_FALSE(commitStaged(&f));
  finishStaged(&f, 1);
  ASSERT_EQ(::stat((dir / "k.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  OutputState state;
  ASSERT_FALSE(checkOutputFile(d, item, m.chain, m.key, &state));
  EXPECT_EQ(state, OutputState::Same);
}

// Without root, giving the file to another user fails, says why and leaves
// no temporary file behind.
TEST(OutputPlan, AnotherOwnerNeedsRoot) {
  if (::geteuid() == 0) GTEST_SKIP() << "runs as root";
  Dir dir;
  PlannedOutput o;
  o.path = dir / "k.pem";
  o.bytes = "key";
  o.attrs.setOwner = true;
  o.attrs.uid = 0;
  StagedFile f;
  Err e = stagePlannedOutput(o, &f);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text.find("only root may give a file to another user"), std::string::npos) << e.text;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 0);
}

}  // namespace
