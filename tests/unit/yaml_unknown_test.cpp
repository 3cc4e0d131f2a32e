#include "yaml/yaml_unknown.h"

#include "yaml/yaml_read.h"
#include "yaml/yaml_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a save writes for the file `in`, or "refused: ..." with the reason.
std::string saved(const std::string& in) {
  ClientConfig cfg;
  if (Err e = parseConfigYaml(in, &cfg)) return "unreadable: " + e.text;
  std::string out;
  if (Err e = encodeConfigYamlKeeping(cfg, &out)) return "refused: " + e.text;
  return out;
}

constexpr const char* kHead = "server: s\nrsapublickey: k\n";

struct Kept {
  std::string in;
  std::string out;  // after kHead
};

// Unknown keys of any value come back after the known keys of their own
// mapping, as written, re-indented with it; saving the result again gives
// the same bytes.
TEST(UnknownKeys, ASaveWritesThemBackAsWritten) {
  const std::vector<Kept> cases = {
      // the misspelt list stays, with its entries, instead of being dropped
      {"domain:\n- name: a\n  certfile: c  # here\n",
       "domains: []\ndomain:\n- name: a\n  certfile: c  # here\n"},
      {"x: 1 # note\ny:\nz: 'q' \n\"w\": [1,\n  2]\n",
       "domains: []\nx: 1 # note\ny:\nz: 'q'\n\"w\": [1,\n  2]\n"},
      // an anchor only merged from: the entries are written resolved
      {"defaults: &d\n  certfile: c\n  keyfile: k\ndomains:\n  - <<: *d\n    name: a\n    "
       "infofile: i\n",
       "domains:\n    - name: a\n      certfile: c\n      keyfile: k\n      infofile: i\n"
       "defaults: &d\n  certfile: c\n  keyfile: k\n"},
      // in an entry and in an output item, block and flow values
      {"domains:\n- name: a\n  note: |\n    two\n     lines\n\n  certfile: c\n  keyfile: k\n"
       "  infofile: i\n  tags:\n  - x\n  - {y: 1}\n  outputs:\n  - {path: p, format: der, "
       "colour: red}\n",
       "domains:\n    - name: a\n      certfile: c\n      keyfile: k\n      infofile: i\n"
       "      outputs:\n          - path: p\n            format: der\n            colour: red\n"
       "      note: |\n        two\n         lines\n      tags:\n      - x\n      - {y: 1}\n"},
  };
  // a byte order mark before the first key is no indentation
  EXPECT_EQ(saved("\xEF\xBB\xBFx:\n- 1\n" + std::string(kHead)),
            std::string(kHead) + "domains: []\nx:\n- 1\n");
  for (const Kept& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = saved(kHead + c.in);
    EXPECT_EQ(out, kHead + c.out);
    EXPECT_EQ(saved(out), out);
  }
}

// What cannot be written back as it was read stops the save, naming it.
TEST(UnknownKeys, WhatCannotBeKeptIsRefusedByName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x: &x 1\ny: *x\n", "\"y\""},                                        // an alias
      {"domains:\n- <<: {extra: 1}\n  name: a\n", "\"extra\""},            // merged in
      {"domains:\n- &e {name: a, extra: 1}\n- *e\n", "\"extra\""},          // an aliased entry
      {"z: |+\n  kept\n\n\n", "\"z\""},                                    // kept blank lines
  };
  for (const auto& [in, name] : cases) {
    SCOPED_TRACE(in);
    std::string out = saved(kHead + in);
    EXPECT_EQ(out.rfind("refused: ", 0), 0u) << out;
    EXPECT_NE(out.find(name), std::string::npos) << out;
  }
}

TEST(UnknownKeys, NamedWithTheNearestKnownKey) {
  EXPECT_EQ(unknownKeyText(KeyPlace::Top, "domain"),
            "unknown key \"domain\" (the nearest known key is \"domains\")");
  EXPECT_EQ(unknownKeyText(KeyPlace::Entry, "certfle"),
            "unknown key \"certfle\" in an entry of domains (the nearest known key is "
            "\"certfile\")");
}

}  // namespace
