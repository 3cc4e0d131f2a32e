#include "get/reload.h"

#include <gtest/gtest.h>

namespace {

Domain d(std::string name, std::string reload = "") {
  Domain x;
  x.Name = std::move(name);
  x.Reload = std::move(reload);
  return x;
}

TEST(ReloadTest, OneJobPerDistinctCommandInOrderOfFirstAppearance) {
  std::vector<ReloadJob> jobs = planReloads(
      {d("a"), d("b", "own"), d("c"), d("d", "default"), d("e", "own "), d("f", "own")}, "default");
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].command, "default");
  EXPECT_EQ(jobs[0].names, (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(jobs[1].command, "own");
  EXPECT_EQ(jobs[1].names, (std::vector<std::string>{"b", "f"}));
  EXPECT_EQ(jobs[2].command, "own ");  // texts compare byte for byte
  EXPECT_EQ(renewedNames(jobs[0]), "a\nc\nd\n");
}

TEST(ReloadTest, EntriesWithoutACommandAreLeftOut) {
  EXPECT_TRUE(planReloads({d("a"), d("b")}, "").empty());
  std::vector<ReloadJob> jobs = planReloads({d("a"), d("b", "x")}, "");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(renewedNames(jobs[0]), "b\n");
  EXPECT_TRUE(planReloads({}, "default").empty());
}

}  // namespace
