// Locating, creating, loading and saving the configuration file.
#include "config.h"

#include "base/renewal.h"
#include "base/text.h"
#include "config_rules.h"
#include "console/console.h"
#include "files/leftover_temps.h"
#include "files/run_lock.h"
#include "files/trust_rule.h"
#include "platform/file_replace.h"
#include "platform/file_trust.h"
#include "platform/platform.h"
#include "variable.h"
#include "yaml/yaml_read.h"
#include "yaml/yaml_unknown.h"
#include "yaml/yaml_write.h"

#include <set>
#include <utility>

namespace {

constexpr const char* kEnvName = "TALVEN_CONF_FILE";
constexpr const char* kEnvFileName = "TALVEN_CONF_FILE_FILE";
constexpr const char* kDefaultPath = "config.yml";
// A path fits in far less; the limit keeps a device or a huge file named
// by mistake from flooding the log line that reports it.
constexpr uint64_t kCompanionLimit = 4u << 10;

// Replaces the file whole, clearing the leftovers of killed saves first.
Err saveFile(const std::string& path, const std::string& data, unsigned newMode) {
  LeftoverTemps temps{leftoverCutoff(configFileHold.lock), {}};
  return replaceClearingLeftovers(&temps, path, data, newMode);
}

// The path, and in *failure the log text for an unreadable companion file.
std::string locateConfigFile(std::string* failure) {
  std::string path;
  if (getEnv(kEnvName, &path) && !path.empty()) return path;
  path.clear();
  std::string companion;
  if (getEnv(kEnvFileName, &companion) && !companion.empty()) {
    std::string content;
    Err e = readWholeFile(companion, &content, kCompanionLimit);
    // A file named by mistake (a key, a password hash) never becomes the
    // path, which error texts would show.
    if (!e && looksLikeKeyMaterial(content))
      e = Err::of("it holds no path but " + safeExcerpt(content));
    if (e) {
      *failure = "Failed to read the file " + companion + " (defined by env var " + kEnvFileName +
                 "): " + e.text;
    } else {
      if (!content.empty() && content.back() == '\n') content.pop_back();
      path = std::move(content);
    }
  }
  return path.empty() ? kDefaultPath : path;
}

// Once per run, before the file is first read (or created). The
// configuration is code run with our rights (its reload commands) and
// decides which files we overwrite, so as root a file others could change
// stops the run before it is read; a service user's run says so and goes on.
void checkConfigExposure() {
  if (configFileHold.exposureChecked) return;
  configFileHold.exposureChecked = true;
  for (const std::string& text : configExposures()) {
    if (runningAsRoot()) fatal(exposureRefusal(text));
    logText(text + "; going on, as this run is not root's");
  }
}

}  // namespace

std::vector<std::string> configExposures() {
  std::vector<std::string> out;
  std::string path, companion;
  if (!(getEnv(kEnvName, &path) && !path.empty()) && getEnv(kEnvFileName, &companion) &&
      !companion.empty()) {
    std::string what = "the file " + companion + " (named by " + kEnvFileName + ")";
    if (std::string t = exposureText(what, companion); !t.empty()) out.push_back(t);
  }
  std::string ignored;  // an unreadable companion is reported by the read
  path = locateConfigFile(&ignored);
  if (std::string t = exposureText("the configuration file " + path, path); !t.empty())
    out.push_back(t);
  return out;
}

std::string exposureRefusal(const std::string& exposure) {
  return "refusing to run as root with " + exposure;
}

std::string getConfigFile() {
  std::string failure;
  std::string path = locateConfigFile(&failure);
  if (!failure.empty()) logText(failure);
  return path;
}

std::string configSibling(const std::string& suffix) {
  std::string ignored;
  return siblingOf(locateConfigFile(&ignored), suffix);
}

std::string siblingOf(std::string path, const std::string& suffix) {
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (path.size() - base > 200) path.resize(base + 200);
  return path + suffix;
}

std::string configFileShown() {
  std::string ignored;
  std::string path = locateConfigFile(&ignored);
  if (path.empty() || path[0] == '/') return path;
  std::string dir = workingDirectory();
  return dir.empty() ? path : dir + (dir.back() == '/' ? "" : "/") + path;
}

void holdConfigLock() {
  if (Err e = holdRunLock(&configFileHold.lock, configSibling(".lock"))) fatal(e.text);
}

ClientConfig defaultConfig() { return ClientConfig{}; }

void InitConfig() {
  std::string path = getConfigFile();
  if (pathState(path) != PathState::Missing) return;
  // Creating it is this run's first save. Another run may have created it
  // while this one waited for the lock.
  holdConfigLock();
  if (pathState(path) != PathState::Missing) return;
  // Then where: a mistyped TALVEN_CONF_FILE, or a run in another directory,
  // creates a file nobody will look at.
  logText("客户端配置文件不存在，自动创建默认配置文件\ncreating " + configFileShown());
  // Created whole or not at all: a half-written default would not parse.
  // Never writable by group or others, whatever the umask: the file decides
  // where talven writes keys.
  Err e = saveFile(path, encodeConfigYaml(defaultConfig()), 0644);
  if (e) fatal(e.text);
}

namespace {

// Says once per run which keys the file holds that the tool does not know:
// a misspelt `domains` would otherwise read as a file without entries. A
// file of very many names the first few and counts the places of the rest.
void tellUnknownKeys(const ClientConfig& cfg) {
  constexpr size_t kNamed = 20;
  static bool told = false;
  if (told) return;
  told = true;
  std::set<std::pair<KeyPlace, std::string>> named;
  size_t more = 0;
  forEachUnknownKey(cfg, [&](KeyPlace place, const UnknownKey& k) {
    std::pair<KeyPlace, std::string> key{place, k.name};
    if (named.count(key)) return;
    if (named.size() == kNamed) return void(++more);
    named.insert(std::move(key));
    logText("configuration: " + unknownKeyText(place, k.name) + "; ignored, " +
            (k.source.empty() ? "and a save is refused" : "and kept as written when saved"));
  });
  if (more > 0) logText("configuration: " + std::to_string(more) + " more unknown keys");
}

// Reads and parses the file at `path`. Fatal stop on failure.
ClientConfig loadConfigFile(const std::string& path) {
  // Taken before the read: a change after it shows as a new identity.
  configFileHold.readPath = path;
  configFileHold.readId = fileIdentity(path);
  std::string content;
  Err e = readWholeFile(path, &content, kConfigMaxBytes);
  if (e) fatal(e.text);
  ClientConfig cfg;
  e = parseConfigYaml(content, &cfg);
  if (e) fatal(e.text);
  tellUnknownKeys(cfg);
  // A setting no run could use stops every command, before anything runs;
  // `check` reports the same list.
  std::vector<std::string> refusals = configRefusals(cfg);
  if (!refusals.empty()) fatal(refusals.front());
  return cfg;
}

}  // namespace

ClientConfig ReadConfig() {
  checkConfigExposure();
  InitConfig();
  return loadConfigFile(getConfigFile());
}

bool ReadConfigIfPresent(const std::string& path, ClientConfig* out) {
  if (pathState(path) == PathState::Missing) return false;
  checkConfigExposure();
  *out = loadConfigFile(path);
  return true;
}

void lockBeforeFirstSave() {
  if (configFileHold.lock.tried) return;
  holdConfigLock();
  if (!(fileIdentity(configFileHold.readPath) == configFileHold.readId)) clientConfig = ReadConfig();
}

void WriteConfig() {
  holdConfigLock();  // held already; a safety net for a save nobody announced
  std::string path = getConfigFile();
  // Written beside the old file and renamed over it, so a crash or a full
  // disk mid-save never leaves a torn configuration behind.
  std::string text;
  Err e = encodeConfigYamlKeeping(clientConfig, &text);
  if (e) fatal("refusing to save " + path + ": " + e.text);
  e = saveFile(path, text, 0755);
  if (e) fatal(e.text);
}

int64_t configuredStaleAfter() {
  int64_t bound = kDefaultStaleAfter;
  if (parseStaleAfter(clientConfig.StaleAfter, &bound)) return kDefaultStaleAfter;
  return bound;
}

int64_t configuredRunTimeout() {
  int64_t bound = kDefaultRunTimeout;
  if (parseRunTimeout(clientConfig.RunTimeout, &bound)) return kDefaultRunTimeout;
  return bound;
}

int64_t configuredRenewWindow() {
  int64_t window = kDefaultRenewWindow;
  if (parseRenewBefore(clientConfig.RenewBefore, &window)) return kDefaultRenewWindow;
  return window;
}
