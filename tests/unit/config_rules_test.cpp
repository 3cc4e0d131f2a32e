/*
 * Checks configRefusals, which returns one message for each rule the config breaks, each prefixed
 * with where it applies. A config that breaks none gives an empty list.
 */
#include "config_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ClientConfig withEntry(const std::string& certfile) {
  ClientConfig cfg;
  cfg.Domains.push_back({"web", certfile, "/k.pem", "/i.json"});
  return cfg;
}

// The system's limits, to the byte: a path of 4095 bytes and a name of 255
// are taken, one byte more is refused at load.
TEST(ConfigRefusals, PathsUpToTheSystemsLimits) {
  // A slash and 255 bytes: a single name exactly at the limit.
  std::string name255 = "/" + std::string(255, 'n');
  // 200-byte directories with their slashes are added while another fits. Twenty of them make 4020
  // bytes, and a last name of 74 bytes plus its slash brings the total to 4095, with no name over
  // 255.
  std::string path4095 = "";
  while (path4095.size() + 201 <= 4095) path4095 += "/" + std::string(200, 'd');
  path4095 += "/" + std::string(4095 - path4095.size() - 1, 'f');
  ASSERT_EQ(path4095.size(), 4095u);
  EXPECT_TRUE(configRefusals(withEntry(name255)).empty());
  EXPECT_TRUE(configRefusals(withEntry(path4095)).empty());

  auto refused = configRefusals(withEntry(name255 + "n"));
  ASSERT_EQ(refused.size(), 1u);
  // The message quotes only the first 24 bytes of the long name, followed by an ellipsis.
  EXPECT_EQ(refused[0], "entry web, certfile: a name in the path is 256 bytes long (\"" +
                            std::string(24, 'n') + "...\"); this system takes at most 255");
  refused = configRefusals(withEntry(path4095 + "f"));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0],
            "entry web, certfile: the path is 4096 bytes long; this system takes at most 4095");
}

// Every refusal is listed, not only the first: check prints them all.
TEST(ConfigRefusals, ListsEveryRefusal) {
  ClientConfig cfg = withEntry("/c.pem");
  cfg.RenewBefore = "30";
  cfg.Domains[0].Outputs = {{"/a.pem", "pem"}, {"/b.pem", "key"}, {"", "cert"}};
  cfg.Domains[0].Outputs[1].Mode = "0640";
  // Marks the mode as written without quotes, which yields the YAML 1.1 message checked below.
  cfg.Domains[0].Outputs[1].ModeUnquoted = true;
  cfg.Prometheus = "/" + std::string(300, 'p');
  auto refused = configRefusals(cfg);
  // Five refusals, in this order: renewbefore, then the output items in order, then prometheus.
  ASSERT_EQ(refused.size(), 5u);
  EXPECT_EQ(refused[0].rfind("renewbefore", 0), 0u) << refused[0];
  EXPECT_EQ(refused[1].rfind("entry web, outputs item 1 (/a.pem): unknown format", 0), 0u);
  EXPECT_EQ(refused[2], "entry web, outputs item 2 (/b.pem): mode 0640 is not quoted: tools that"
                        " read YAML 1.1 take it for the number 416; write mode: \"0640\"");
  EXPECT_EQ(refused[3], "entry web, outputs item 3: path is missing");
  EXPECT_EQ(refused[4].rfind("prometheus: a name in the path is 300 bytes long", 0), 0u);

  // Without the extra faults, the same entry is refused nothing.
  EXPECT_TRUE(configRefusals(withEntry("/c.pem")).empty());
}

}  // namespace
