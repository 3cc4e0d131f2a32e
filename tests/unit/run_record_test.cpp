#include "files/run_record.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

RunRecord sample() {
  RunRecord r;
  r.runStart = 1765000000;
  r.runEnd = 1765000042;
  r.runResult = "failed";
  EntryRecord a;
  a.name = "web \"main\"\n";
  a.certFile = "/etc/ssl/a.pem";
  a.keyFile = "/etc/ssl/a.key";
  a.infoFile = "/etc/ssl/a.json";
  a.lastAttempt = 1765000040;
  a.lastSuccess = 1764000000;
  a.lastFailure = 1765000041;
  a.failureReason = "server said \\x1b[31mno\\x0a";
  a.consecutiveFailures = 3;
  a.failingSince = 1764900000;
  a.debtCommand = "systemctl reload nginx && echo \"done\"";
  a.debtSince = 1764000001;
  a.chainSha256 = std::string(64, 'c');
  a.keySha256 = std::string(63, '0') + "f";
  EntryRecord b;
  b.name = "中文";
  r.entries = {a, b};
  return r;
}

void expectSame(const RunRecord& x, const RunRecord& y) {
  EXPECT_EQ(encodeRunRecord(x), encodeRunRecord(y));
  ASSERT_EQ(x.entries.size(), y.entries.size());
  for (size_t i = 0; i < x.entries.size(); ++i) {
    EXPECT_EQ(x.entries[i].name, y.entries[i].name);
    EXPECT_EQ(x.entries[i].debtCommand, y.entries[i].debtCommand);
    EXPECT_EQ(x.entries[i].failureReason, y.entries[i].failureReason);
    EXPECT_EQ(x.entries[i].consecutiveFailures, y.entries[i].consecutiveFailures);
  }
}

TEST(RunRecord, EncodeDecodeRoundTrip) {
  RunRecord in = sample();
  RunRecord out;
  ASSERT_FALSE(decodeRunRecord(encodeRunRecord(in), &out));
  expectSame(in, out);
  EXPECT_EQ(out.runStart, 1765000000);
  EXPECT_EQ(out.entries[0].debtSince, 1764000001);
  EXPECT_EQ(out.entries[0].failingSince, 1764900000);
  EXPECT_EQ(out.entries[1].lastSuccess, 0);
  EXPECT_EQ(out.entries[0].chainSha256, in.entries[0].chainSha256);
  EXPECT_EQ(out.entries[0].keySha256, in.entries[0].keySha256);
  EXPECT_EQ(out.entries[1].keySha256, "");
  // An empty record round-trips too.
  ASSERT_FALSE(decodeRunRecord(encodeRunRecord(RunRecord{}), &out));
  EXPECT_TRUE(out.entries.empty());
}

// A record written before the digests were kept reads with none, and is
// written back byte for byte.
TEST(RunRecord, ARecordWithoutDigestsReadsAsBefore) {
  const std::string before =
      "{\n \"run_start\": 1765000000,\n \"run_end\": 1765000001,\n \"run_result\": \"ok\",\n"
      " \"entries\": [\n  {\n   \"name\": \"web\",\n   \"certfile\": \"/c\",\n   \"keyfile\": \"/k\","
      "\n   \"infofile\": \"/i\",\n   \"last_attempt\": 1765000000,\n   \"last_success\": 1765000000\n  }\n ]\n}\n";
  RunRecord r;
  ASSERT_FALSE(decodeRunRecord(before, &r));
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].chainSha256, "");
  EXPECT_EQ(r.entries[0].keySha256, "");
  EXPECT_EQ(encodeRunRecord(r), before);
}

TEST(RunRecord, DamagedTextsDecodeToNothing) {
  const char* damaged[] = {
      "",
      "null",
      "{\"entries\": [",                                   // torn
      "{\"run_start\": \"yesterday\", \"entries\": []}",    // wrong kind
      "{\"entries\": [{\"name\": 7}]}",
      "[1, 2]",
  };
  for (const char* text : damaged) {
    RunRecord out = sample();
    EXPECT_TRUE(decodeRunRecord(text, &out)) << text;
    EXPECT_TRUE(out.entries.empty()) << text;
  }
}

TEST(RunRecord, EntriesMatchByNameAndAllPaths) {
  RunRecord r = sample();
  Domain d{"web \"main\"\n", "/etc/ssl/a.pem", "/etc/ssl/a.key", "/etc/ssl/a.json"};
  EXPECT_EQ(findEntryRecord(&r, d), &r.entries[0]);
  Domain moved = d;
  moved.KeyFile = "/etc/ssl/other.key";
  EXPECT_EQ(findEntryRecord(&r, moved), nullptr);
  // Looked up out of list order too.
  Domain second{"中文", "", "", ""};
  EXPECT_EQ(findEntryRecord(&r, second), &r.entries[1]);
  EXPECT_EQ(findEntryRecord(&r, d), &r.entries[0]);
  EXPECT_EQ(findEntryRecord(&r, second), &r.entries[1]);
  EntryRecord* added = entryRecord(&r, moved);
  EXPECT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(added->keyFile, "/etc/ssl/other.key");
  EXPECT_TRUE(added->debtCommand.empty());
}

// The look-up's index follows entries added after it was built, and is
// rebuilt after entries are removed; equal entries give the first.
TEST(RunRecord, LookupsFollowAddedAndRemovedEntries) {
  RunRecord r;
  auto domain = [](int i) {
    std::string n = std::to_string(i);
    return Domain{"n" + n, "/c/" + n, "/k/" + n, "/i/" + n};
  };
  for (int i = 0; i < 300; ++i) entryRecord(&r, domain(i))->lastAttempt = i;
  ASSERT_EQ(r.entries.size(), 300u);
  for (int i = 0; i < 300; i += 7) ASSERT_EQ(findEntryRecord(r, domain(i))->lastAttempt, i);

  std::erase_if(r.entries, [](const EntryRecord& e) { return e.lastAttempt % 2 == 0; });
  forgetEntryIndex(&r);
  for (int i = 0; i < 300; ++i) {
    const EntryRecord* e = findEntryRecord(r, domain(i));
    if (i % 2 == 0) EXPECT_EQ(e, nullptr) << i;
    else EXPECT_TRUE(e != nullptr && e->lastAttempt == i) << i;
  }

  r.entries.push_back(r.entries[3]);  // an equal entry at the end
  r.entries.back().lastAttempt = -1;
  EXPECT_EQ(findEntryRecord(r, domain(7)), &r.entries[3]);
}

class RunRecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("run_record_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / "config.yml.state").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::string path;
  LeftoverTemps temps{wallNow(), {}};
};

TEST_F(RunRecordFile, SavedPrivateAndLoadedWithDebtsCarried) {
  std::string note;
  RunRecord none = loadRunRecord(path, &note);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(note, "");  // missing: quiet
  ASSERT_FALSE(saveRunRecord(path, sample(), true, &temps));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RunRecord back = loadRunRecord(path, &note);
  EXPECT_EQ(note, "");
  expectSame(sample(), back);
  EXPECT_TRUE(back.entries[0].carried);
  EXPECT_FALSE(back.entries[1].carried);
}

// A save killed while staging leaves its temporary file; the next save
// removes it, but not a newer one (a run still writing) nor another file's.
TEST_F(RunRecordFile, ASaveRemovesWhatKilledSavesLeft) {
  auto plant = [&](const std::string& name) {
    std::string p = (dir / name).string();
    std::ofstream(p) << "{\"entries\": [";
    ::chmod(p.c_str(), 0600);
    return p;
  };
  std::string stale = plant(".config.yml.state.tmp-abc123");
  std::string other = plant(".config.yml.tmp-abc123");
  temps.cutoff = wallNow();
  std::string fresh = plant(".config.yml.state.tmp-xyz789");
  struct timespec later[2] = {{0, UTIME_OMIT}, {temps.cutoff.sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), later, 0), 0);
  ASSERT_FALSE(saveRunRecord(path, sample(), false, &temps));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  std::string note;
  expectSame(sample(), loadRunRecord(path, &note));
}

TEST_F(RunRecordFile, OverTheLimitOnlyTheDebtsAreKept) {
  RunRecord big;
  for (int i = 0; i < 6000; ++i) {
    EntryRecord e;
    e.name = "entry-" + std::to_string(i);
    e.certFile = "/etc/ssl/some/rather/long/directory/name/" + e.name + "/fullchain.pem";
    e.keyFile = e.certFile + ".key";
    e.infoFile = e.certFile + ".json";
    e.lastAttempt = e.lastSuccess = 1765000000 + i;
    if (i % 1000 == 7) {
      e.debtCommand = "systemctl reload web";
      e.debtSince = 1765000000;
    }
    big.entries.push_back(e);
  }
  ASSERT_GT(encodeRunRecord(big).size(), kRunRecordMaxBytes);
  ASSERT_FALSE(saveRunRecord(path, big, false, &temps));
  std::string note;
  RunRecord back = loadRunRecord(path, &note);
  EXPECT_EQ(note, "");
  ASSERT_EQ(back.entries.size(), 6u);
  EXPECT_EQ(back.entries[0].name, "entry-7");
  EXPECT_EQ(back.entries[5].debtCommand, "systemctl reload web");
}

// A debtor whose history alone passes the limit (a stored reason from an
// older record, say) still keeps its debt, and so does every other one.
TEST_F(RunRecordFile, OverTheLimitEveryDebtIsKeptWithoutItsHistory) {
  RunRecord r = sample();
  r.entries[0].failureReason.assign(kRunRecordMaxBytes + 10, 'x');
  r.entries[1].debtCommand = "systemctl reload mail";
  r.entries[1].debtSince = 1765000100;
  ASSERT_FALSE(saveRunRecord(path, r, false, &temps));
  std::string note;
  RunRecord back = loadRunRecord(path, &note);
  EXPECT_EQ(note, "");
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].debtCommand, r.entries[0].debtCommand);
  EXPECT_EQ(back.entries[0].failureReason, "");
  EXPECT_EQ(back.entries[1].debtCommand, "systemctl reload mail");
  EXPECT_EQ(back.entries[1].debtSince, 1765000100);

  // Debts that cannot fit at all: nothing written, the old record stays.
  RunRecord huge;
  for (int i = 0; i < 5; ++i) {
    EntryRecord& e = huge.entries.emplace_back();
    e.name = "e" + std::to_string(i);
    e.debtCommand.assign(kRunRecordMaxBytes / 4, 'c');
    e.debtSince = 1;
  }
  Err e = saveRunRecord(path, huge, false, &temps);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text.find("the owed reloads alone"), std::string::npos) << e.text;
  EXPECT_EQ(loadRunRecord(path, &note).entries.size(), 2u);
}

TEST(RunRecord, StoredFailureReasonsAreEscapedAndCapped) {
  const std::string esc = "\\x1b";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"refused", "refused"},
      {"a\x1b[31mb\nc", "a" + esc + "[31mb\\x0ac"},
      {std::string(kFailureReasonMaxBytes, 'a'), std::string(kFailureReasonMaxBytes, 'a')},
      {std::string(5u << 20, 'a'), std::string(kFailureReasonMaxBytes - 3, 'a') + "..."},
      // Not in the middle of a character, nor of an escape.
      {std::string(kFailureReasonMaxBytes - 4, 'a') + "中文中文", std::string(kFailureReasonMaxBytes - 4, 'a') + "..."},
      {std::string(kFailureReasonMaxBytes - 5, 'a') + "\x1b\x1b", std::string(kFailureReasonMaxBytes - 5, 'a') + "..."},
  };
  for (const Case& c : cases) {
    std::string got = storedFailureReason(c.in);
    EXPECT_EQ(got, c.want) << c.in.substr(0, 40);
    EXPECT_LE(got.size(), kFailureReasonMaxBytes);
    EXPECT_EQ(storedFailureReason(got), got);
  }
}

// A link at the record's name is neither read nor written through, whoever
// made it, and both say how to fix it.
TEST_F(RunRecordFile, ALinkIsRefusedBothWays) {
  std::string target = (dir / "elsewhere").string();
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  Err e = saveRunRecord(path, sample(), true, &temps);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text.find(path + " is a symbolic link of uid"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("remove it"), std::string::npos) << e.text;
  EXPECT_FALSE(std::filesystem::exists(target));
  std::ofstream(target) << encodeRunRecord(sample());
  ::chmod(target.c_str(), 0600);
  std::string note;
  RunRecord back = loadRunRecord(path, &note);
  EXPECT_TRUE(back.entries.empty());
  EXPECT_EQ(back.unusable, e.text);
  EXPECT_NE(note.find("run record unusable"), std::string::npos) << note;
  // A directory is refused the same way.
  ::unlink(path.c_str());
  std::filesystem::create_directory(path);
  e = saveRunRecord(path, sample(), true, &temps);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text.find(path + " is a directory of uid"), std::string::npos) << e.text;
  EXPECT_FALSE(loadRunRecord(path, &note).unusable.empty());
}

// A record someone made writable by others is ignored at load; the next
// save makes it private again instead of keeping that mode for good.
TEST_F(RunRecordFile, ASaveMakesAWideRecordPrivateAgain) {
  ASSERT_FALSE(saveRunRecord(path, sample(), true, &temps));
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  std::string note;
  EXPECT_TRUE(loadRunRecord(path, &note).entries.empty());
  ASSERT_FALSE(saveRunRecord(path, sample(), true, &temps));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  expectSame(sample(), loadRunRecord(path, &note));
  EXPECT_EQ(note, "");
}

TEST_F(RunRecordFile, FilesOthersControlOrDamagedAreIgnoredWithANote) {
  ASSERT_FALSE(saveRunRecord(path, sample(), true, &temps));
  std::string note;
  ::chmod(path.c_str(), 0622);
  EXPECT_TRUE(loadRunRecord(path, &note).entries.empty());
  EXPECT_NE(note.find("writable by group or others"), std::string::npos) << note;
  ::chmod(path.c_str(), 0600);
  std::string other = (dir / "second").string();
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  EXPECT_TRUE(loadRunRecord(path, &note).entries.empty());
  EXPECT_NE(note.find("hard links"), std::string::npos) << note;
  ::unlink(other.c_str());
  std::ofstream(path, std::ios::trunc) << "{\"entries\": [";
  EXPECT_TRUE(loadRunRecord(path, &note).entries.empty());
  EXPECT_NE(note.find("run record unusable"), std::string::npos) << note;
}

}  // namespace
