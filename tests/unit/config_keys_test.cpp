/*
 * Checks the key table behind config loading. nearestConfigKey suggests the known key closest to a
 * mistyped one, looking only among keys of the same place and ignoring case. findConfigKey matches
 * exactly within a place. configTextField and domainTextField map a key to the string field it
 * fills, and give null for list keys and for keys of another place.
 */
#include "yaml/config_keys.h"

#include <gtest/gtest.h>

namespace {

TEST(NearestConfigKey, NamesTheKeyOfTheSamePlace) {
  struct Case {
    KeyPlace place;
    const char* written;
    const char* want;
  } cases[] = {
      {KeyPlace::Top, "domain", "domains"},
      {KeyPlace::Top, "renew_before", "renewbefore"},
      {KeyPlace::Top, "RenewBefore", "renewbefore"},  // case is ignored
      {KeyPlace::Top, "rsa_public_key", "rsapublickey"},
      {KeyPlace::Top, "stale_after", "staleafter"},
      {KeyPlace::Top, "run_timeout", "runtimeout"},
      {KeyPlace::Top, "timeout", "runtimeout"},
      {KeyPlace::Top, "sever", "server"},
      {KeyPlace::Entry, "certfle", "certfile"},
      {KeyPlace::Entry, "Name", "name"},
      {KeyPlace::Entry, "output", "outputs"},
      {KeyPlace::Entry, "relaod", "reload"},
      {KeyPlace::Output, "password_file", "passwordfile"},
      {KeyPlace::Output, "paht", "path"},
      {KeyPlace::Output, "grop", "group"},
  };
  for (const Case& c : cases) {
    // Every case must find a suggestion, and it must come from the same place as the written key.
    const ConfigKey* k = nearestConfigKey(c.place, c.written);
    ASSERT_NE(k, nullptr) << c.written;
    EXPECT_EQ(k->place, c.place) << c.written;
    EXPECT_EQ(k->name, c.want) << c.written;
  }
}

TEST(ConfigKeys, EveryPlaceKnowsItsOwnKeysOnly) {
  EXPECT_NE(findConfigKey(KeyPlace::Top, "domains"), nullptr);
  EXPECT_NE(findConfigKey(KeyPlace::Top, "prometheus"), nullptr);
  EXPECT_NE(findConfigKey(KeyPlace::Entry, "outputs"), nullptr);
  EXPECT_NE(findConfigKey(KeyPlace::Output, "passwordfile"), nullptr);
  EXPECT_EQ(findConfigKey(KeyPlace::Entry, "server"), nullptr);
  EXPECT_EQ(findConfigKey(KeyPlace::Top, "name"), nullptr);
  EXPECT_EQ(findConfigKey(KeyPlace::Top, "Server"), nullptr);  // keys match exactly
  // No two table rows may share both place and name; otherwise a lookup by place and name could
  // not choose between them.
  for (size_t i = 0; i < kConfigKeyCount; ++i) {
    for (size_t j = i + 1; j < kConfigKeyCount; ++j) {
      EXPECT_FALSE(kConfigKeys[i].place == kConfigKeys[j].place &&
                   kConfigKeys[i].name == kConfigKeys[j].name)
          << kConfigKeys[i].name;
    }
  }
}

TEST(ConfigKeys, TextFieldsComeFromTheTable) {
  ClientConfig cfg;
  Domain d;
  EXPECT_EQ(configTextField(&cfg, "server"), &cfg.Server);
  EXPECT_EQ(configTextField(&cfg, "reload"), &cfg.Reload);
  EXPECT_EQ(configTextField(&cfg, "domains"), nullptr);     // a list
  EXPECT_EQ(configTextField(&cfg, "staleafter"), &cfg.StaleAfter);
  EXPECT_EQ(configTextField(&cfg, "prometheus"), &cfg.Prometheus);
  EXPECT_EQ(configTextField(&cfg, "runtimeout"), &cfg.RunTimeout);
  // name is an entry key, so the top-level config has no field for it.
  EXPECT_EQ(configTextField(&cfg, "name"), nullptr);
  EXPECT_EQ(domainTextField(&d, "infofile"), &d.InfoFile);
  EXPECT_EQ(domainTextField(&d, "reload"), &d.Reload);
  EXPECT_EQ(domainTextField(&d, "outputs"), nullptr);
  // server is a top-level key, so a domain has no field for it.
  EXPECT_EQ(domainTextField(&d, "server"), nullptr);
}

}  // namespace
