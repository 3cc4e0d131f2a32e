#include "files/commit_note.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

FileId present(uint64_t ino, uint64_t size = 100, int64_t sec = 1700000000, int32_t nsec = 5) {
  FileId id;
  id.state = PathState::Present;
  id.dev = 2049;
  id.ino = ino;
  id.size = size;
  id.mtimeSec = sec;
  id.mtimeNsec = nsec;
  return id;
}

FileId missing() {
  FileId id;
  id.state = PathState::Missing;
  return id;
}

CommitNote sample() {
  CommitNote n;
  n.paths = {"/etc/ssl/web/full chain.pem", std::string("/k\n\xff\x00y", 6), "info.json"};
  n.before = {present(10), missing(), FileId{}};
  n.after = {present(20, 3000, -5, 999999999), present(21), present(22, 0, 0, 0)};
  return n;
}

TEST(CommitNote, ReadsBackWhatItWrites) {
  CommitNote n = sample();
  std::string two = encodeNote(n) + encodeNote(n);
  ASSERT_EQ(two.find('\n'), two.size() / 2 - 1);  // one line each, whatever the paths hold
  std::vector<CommitNote> got = parseNotes(two);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].paths, n.paths);
  EXPECT_EQ(encodeNote(got[1]), encodeNote(n));
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(got[0].after[i] == n.after[i]) << i;
  EXPECT_TRUE(got[0].before[1] == missing());
  EXPECT_EQ(got[0].before[2].state, PathState::Unknown);
}

TEST(CommitNote, TornOrDamagedLinesAreNeverNotes) {
  std::string line = encodeNote(sample());
  // Every cut short of the whole line, as a crash mid-write leaves it.
  for (size_t n = 0; n < line.size(); ++n) {
    EXPECT_TRUE(parseNotes(line.substr(0, n)).empty()) << n;
    if (n + 1 < line.size()) {
      EXPECT_TRUE(parseNotes(line.substr(0, n) + "\n").empty()) << n;
    }
  }
  // Any single byte changed.
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    std::string bad = line;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_TRUE(parseNotes(bad).empty()) << i;
  }
  // A damaged line among good ones is skipped alone.
  std::string mixed = line + "garbage\n" + line;
  EXPECT_EQ(parseNotes(mixed).size(), 2u);
}

TEST(CommitNote, OnlyAMixedSetIsInterrupted) {
  CommitNote n;
  n.paths = {"c", "k", "i"};
  n.before = {present(1), present(2), missing()};
  n.after = {present(11), present(12), present(13)};
  const FileId b0 = n.before[0], b1 = n.before[1], b2 = n.before[2];
  const FileId a0 = n.after[0], a1 = n.after[1], a2 = n.after[2];
  const FileId h0 = present(31), h1 = present(32), h2 = present(33);  // by hand since
  struct {
    std::vector<FileId> now;
    bool interrupted;
  } cases[] = {
      {{b0, b1, b2}, false},  // killed before the first rename
      {{a0, b1, b2}, true},   // new chain, old key
      {{a0, a1, b2}, true},   // old details
      {{a0, a1, a2}, false},  // all renamed
      {{h0, h1, h2}, false},  // all written since, in whatever order
      {{a0, h1, b2}, true},   // only the key mended by hand
      {{b0, b1, h2}, true},
      {{FileId{}, FileId{}, FileId{}}, false},  // nothing can be told: all "since"
      // An old file written again in place: same inode, new time.
      {{present(1, 100, 1700000001), b1, b2}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noteInterrupted(n, c.now), c.interrupted)
        << c.now[0].ino << " " << c.now[1].ino << " " << c.now[2].ino;
  }
}

TEST(CommitNote, TwoPathsNamingOneFileEndAsTheLastOne) {
  // Chain and details are one file: after all renames it is the details'
  // staged file, which must still count as a finished set.
  CommitNote n;
  n.paths = {"same", "k", "same"};
  n.before = {present(1), present(2), present(1)};
  n.after = {present(11), present(12), present(13)};
  EXPECT_FALSE(noteInterrupted(n, {present(13), present(12), present(13)}));
  EXPECT_FALSE(noteInterrupted(n, {present(1), present(2), present(1)}));
  EXPECT_TRUE(noteInterrupted(n, {present(11), present(2), present(11)}));
  EXPECT_TRUE(noteInterrupted(n, {present(11), present(12), present(11)}));
}

TEST(CommitNote, ARecordOfThreeFilesReadsAndIsWrittenAsBefore) {
  // A line as runs from before outputs wrote it.
  const std::string old =
      "e10b4ec7832542b4 1 63 2049.10.100.1700000000.5 2049.20.100.1700000000.5 6b - "
      "2049.21.100.1700000000.5 69 ? 2049.22.100.1700000000.5\n";
  std::vector<CommitNote> got = parseNotes(old);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].paths, (std::vector<std::string>{"c", "k", "i"}));
  EXPECT_TRUE(got[0].after[1] == present(21));
  EXPECT_EQ(encodeNote(got[0]), old);
}

TEST(CommitNote, ASetWithOutputsReadsBackAndNeedsAWholeMultipleOfThree) {
  CommitNote n = sample();
  n.paths.push_back("/etc/haproxy/web.pem");
  n.before.push_back(missing());
  n.after.push_back(present(23));
  std::string line = encodeNote(n);
  std::vector<CommitNote> got = parseNotes(line);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].paths, n.paths);
  EXPECT_TRUE(got[0].after[3] == present(23));
  // Too few files, or a file's fields cut short, is no note even with a
  // right checksum.
  auto withSum = [](const std::string& body) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : body) h = (h ^ c) * 1099511628211ull;
    char sum[17];
    snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(h));
    return std::string(sum) + " " + body + "\n";
  };
  EXPECT_EQ(parseNotes(withSum("1 63 - - 6b - -")).size(), 0u);
  EXPECT_EQ(parseNotes(withSum("1 63 - - 6b - - 69 - - 70 -")).size(), 0u);
  EXPECT_EQ(parseNotes(withSum("1 63 - - 6b - - 69 - - 70 - -")).size(), 1u);
}

TEST(CommitNote, AnOutputsOnlySetIsJudgedOnItsOutputs) {
  // The three files are left alone (same identity before and after); two
  // outputs are replaced.
  CommitNote n;
  n.paths = {"c", "k", "i", "o1", "o2"};
  n.before = {present(1), present(2), present(3), present(4), missing()};
  n.after = {present(1), present(2), present(3), present(14), present(15)};
  const FileId c = present(1), k = present(2), i = present(3);
  struct {
    std::vector<FileId> now;
    bool interrupted;
  } cases[] = {
      {{c, k, i, present(4), missing()}, false},     // killed before the first rename
      {{c, k, i, present(14), missing()}, true},     // between the two renames
      {{c, k, i, present(14), present(15)}, false},  // all renamed
      {{present(9), k, i, present(14), present(15)}, true},  // the chain replaced since, alone
  };
  for (const auto& cs : cases) EXPECT_EQ(noteInterrupted(n, cs.now), cs.interrupted) << cs.now[3].ino;
}

TEST(CommitNote, AKillBetweenAnyTwoRenamesOfALongSetIsNoticed) {
  CommitNote n;
  for (uint64_t f = 0; f < 6; ++f) {
    n.paths.push_back("f" + std::to_string(f));
    n.before.push_back(present(f + 1));
    n.after.push_back(present(f + 101));
  }
  for (size_t renamed = 0; renamed <= 6; ++renamed) {
    std::vector<FileId> now;
    for (size_t f = 0; f < 6; ++f) now.push_back(f < renamed ? n.after[f] : n.before[f]);
    EXPECT_EQ(noteInterrupted(n, now), renamed != 0 && renamed != 6) << renamed;
  }
}

}  // namespace
