/*
 * Tests the single-quoted decoder yamlSingleQuoted, first against a fixed table of raw contents
 * and their decoded values, then against libfyaml's own reading of random contents taken through
 * parseConfigYaml. The random comparison skips contents that libfyamlMisreadsSingleQuoted flags
 * and contents whose document fails to read, and it counts only the comparisons that are actually
 * made.
 */
#include "yaml/yaml_read_quoted.h"

#include "yaml/yaml_read.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(YamlSingleQuoted, FoldsAndUnescapes) {
  struct Case {
    std::string content, value;
  };
  std::vector<Case> cases = {
      {"", ""},
      {"  a b  ", "  a b  "},
      {"a''''b", "a''b"},
      {"''''''", "'''"},
      {"a  \n  b", "a b"},
      {"a\t\n\t b\t", "a b\t"},
      {"a\n\n\n b", "a\n\nb"},
      {"a\n  \n\t\nb", "a\n\nb"},
      {"a\r\nb\rc", "a b c"},
      {"a\n  ", "a "},
      {"a\n\n  ", "a\n"},
      {"\n a", " a"},
  };
  for (const Case& c : cases) EXPECT_EQ(yamlSingleQuoted(c.content), c.value) << c.content;
}

// Where libfyaml reads single-quoted texts right (no two escaped quotes in a
// row), our decoding must give the same value.
TEST(YamlSingleQuoted, AgreesWithTheLibraryWhereItIsRight) {
  const std::vector<std::string> pieces = {"a", "b", " ", "  ", "\t", "''", "\n ", "\n\n ",
                                           "\n \t\n ", "é", "#", ":", "\"", "\\"};
  std::mt19937 rng(20261216);
  int compared = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string content;
    int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) content += pieces[rng() % pieces.size()];
    if (content[0] == '\n') content.insert(0, "a");  // libfyaml drops a leading break
    if (libfyamlMisreadsSingleQuoted(content)) continue;
    ClientConfig cfg;
    // A content whose document fails to read gives no value to compare, so it is skipped and not
    // counted.
    if (parseConfigYaml("server: '" + content + "'\n", &cfg)) continue;
    ++compared;
    EXPECT_EQ(yamlSingleQuoted(content), cfg.Server) << testing::PrintToString(content);
    if (HasFailure()) break;
  }
  // Of 5000 draws, more than 3000 must survive both skips, so the test cannot pass by filtering
  // nearly everything away.
  EXPECT_GT(compared, 3000);
}

}  // namespace
