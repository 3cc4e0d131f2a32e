// The anchor index must name for every alias the node libfyaml's own
// lookup names, which compares the alias with every anchor of the document.
#include "yaml/yaml_anchors.h"

#include "yaml/yaml_parser.h"

#include <gtest/gtest.h>
#include <libfyaml.h>

#include <string>
#include <vector>

namespace {

void aliasesOf(fy_node* n, std::vector<fy_node*>* out) {
  if (n == nullptr) return;
  if (fy_node_is_alias(n)) return out->push_back(n);
  void* it = nullptr;
  if (fy_node_get_type(n) == FYNT_SEQUENCE) {
    while (fy_node* item = fy_node_sequence_iterate(n, &it)) aliasesOf(item, out);
  } else if (fy_node_get_type(n) == FYNT_MAPPING) {
    while (fy_node_pair* p = fy_node_mapping_iterate(n, &it)) {
      aliasesOf(fy_node_pair_key(p), out);
      aliasesOf(fy_node_pair_value(p), out);
    }
  }
}

struct Case {
  std::string yaml;
  size_t indexed;  // aliases the index answers itself
};

TEST(YamlAnchors, EveryAliasNamesWhatLibfyamlNames) {
  std::vector<Case> cases = {
      {"a: &x 1\nb: *x\n", 1},
      // a name defined again: each alias takes the last one before it
      {"a: &x 1\nb: *x\nc: &x 2\nd: *x\ne: [*x, &x 3, *x]\n", 4},
      // before any anchor of its name, or a path: libfyaml decides
      {"b: *x\na: &x 1\n", 0},
      {"a: {b: 1}\nc: */a/b\n", 0},
      {"a: &x {b: *x}\n", 1},  // inside its own anchor: a cycle
      {"? &k key\n: *k\n*k : v\n", 2},
      {"l: &x [&y {a: *x}, *y]\nm: {<<: *y, &x z: *x}\n", 4},
      {"a: *nowhere\n", 0},
  };
  std::string wide;  // many anchors, each named after the next
  for (int i = 0; i < 300; ++i) wide += "a" + std::to_string(i) + ": &x" + std::to_string(i) + " v\n";
  for (int i = 0; i < 300; ++i) wide += "b" + std::to_string(i) + ": *x" + std::to_string((i * 7) % 300) + "\n";
  cases.push_back({wide, 300});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml.substr(0, 80));
    YamlParser yp;
    ASSERT_TRUE(openYamlParser(c.yaml, false, &yp));
    fy_document* doc = fy_parse_load_document(yp.parser.get());
    ASSERT_NE(doc, nullptr);
    YamlAnchorIndex index = indexYamlAnchors(doc);
    EXPECT_EQ(index.targetOf.size(), c.indexed);
    std::vector<fy_node*> aliases;
    aliasesOf(fy_document_root(doc), &aliases);
    for (fy_node* a : aliases) EXPECT_EQ(yamlAliasTarget(index, a), fy_node_resolve_alias(a));
    fy_parse_document_destroy(yp.parser.get(), doc);
  }
}

TEST(YamlAnchors, CountsAnchorsNotAmpersands) {
  EXPECT_EQ(yamlAnchorPastLimit("a: &x 1\nb: &y 2\n", 2), std::string::npos);
  EXPECT_EQ(yamlAnchorPastLimit("a: &x 1\nb: &y 2\n", 1), 11u);
  EXPECT_EQ(yamlAnchorPastLimit("a: 'x && y & z'\nb: &y [&z 1]\n", 1), 23u);
  EXPECT_EQ(yamlAnchorPastLimit("a: 'x && y & z'\nb: &y 1\n", 1), std::string::npos);
}

}  // namespace
