/*
 * Holds the table of known configuration keys and looks keys up in it by place and name, either
 * exactly or by the nearest spelling. The text-field accessors find a key's entry and apply the
 * member pointer stored there, returning the matching string of a record. Readers can then fill
 * fields by key name without switching on each key.
 */
#include "yaml/config_keys.h"

#include "base/text.h"

#include <iterator>

// `outputs` is a list, read by the readers themselves from its items' keys.
const ConfigKey kConfigKeys[] = {
    {KeyPlace::Top, "server", &ClientConfig::Server},
    {KeyPlace::Top, "rsapublickey", &ClientConfig::RsaPublicKey},
    {KeyPlace::Top, "domains"},
    {KeyPlace::Top, "renewbefore", &ClientConfig::RenewBefore},
    {KeyPlace::Top, "reload", &ClientConfig::Reload},
    {KeyPlace::Top, "staleafter", &ClientConfig::StaleAfter},
    {KeyPlace::Top, "prometheus", &ClientConfig::Prometheus},
    {KeyPlace::Top, "runtimeout", &ClientConfig::RunTimeout},
    {KeyPlace::Entry, "name", nullptr, &Domain::Name},
    {KeyPlace::Entry, "certfile", nullptr, &Domain::CertFile},
    {KeyPlace::Entry, "keyfile", nullptr, &Domain::KeyFile},
    {KeyPlace::Entry, "infofile", nullptr, &Domain::InfoFile},
    {KeyPlace::Entry, "reload", nullptr, &Domain::Reload},
    {KeyPlace::Entry, "outputs"},
    {KeyPlace::Output, "path", nullptr, nullptr, &OutputItem::Path},
    {KeyPlace::Output, "format", nullptr, nullptr, &OutputItem::Format},
    {KeyPlace::Output, "owner", nullptr, nullptr, &OutputItem::Owner},
    {KeyPlace::Output, "group", nullptr, nullptr, &OutputItem::Group},
    {KeyPlace::Output, "mode", nullptr, nullptr, &OutputItem::Mode},
    {KeyPlace::Output, "passwordfile", nullptr, nullptr, &OutputItem::PasswordFile},
};
// Counted here, where the array's size is known; the header declares the array without a bound.
const size_t kConfigKeyCount = std::size(kConfigKeys);

const ConfigKey* findConfigKey(KeyPlace place, std::string_view name) {
  for (const ConfigKey& k : kConfigKeys) {
    // Exact, case-sensitive match; the first entry found is returned.
    if (k.place == place && k.name == name) return &k;
  }
  return nullptr;
}

const ConfigKey* nearestConfigKey(KeyPlace place, std::string_view name) {
  const ConfigKey* best = nullptr;
  size_t bestDistance = 0;
  // Only the written name is lowered, because every name in the table is already lowercase:
  // "RenewBefore" becomes "renewbefore", at distance 0.
  std::string lowered = asciiLower(name);
  for (const ConfigKey& k : kConfigKeys) {
    if (k.place != place) continue;
    size_t d = editDistance(lowered, k.name);
    // Strict less-than keeps the earlier table entry when distances tie.
    if (best == nullptr || d < bestDistance) {
      best = &k;
      bestDistance = d;
    }
  }
  return best;
}

std::string* configTextField(ClientConfig* cfg, std::string_view key) {
  const ConfigKey* k = findConfigKey(KeyPlace::Top, key);
  // Null both for an unknown key and for a known one whose entry stores no text member, such as
  // "domains".
  return k && k->topText ? &(cfg->*(k->topText)) : nullptr;
}

std::string* domainTextField(Domain* d, std::string_view key) {
  const ConfigKey* k = findConfigKey(KeyPlace::Entry, key);
  return k && k->entryText ? &(d->*(k->entryText)) : nullptr;
}

std::string* outputTextField(OutputItem* o, std::string_view key) {
  const ConfigKey* k = findConfigKey(KeyPlace::Output, key);
  return k && k->outputText ? &(o->*(k->outputText)) : nullptr;
}
