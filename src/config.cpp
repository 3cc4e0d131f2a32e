// Locating, creating, loading and saving the configuration file.
#include "config.h"

#include "config_yaml_read.h"
#include "config_yaml_write.h"
#include "console.h"
#include "platform.h"
#include "platform_replace.h"
#include "renewal.h"
#include "variable.h"

namespace {

constexpr const char* kEnvName = "TALVEN_CONF_FILE";
constexpr const char* kEnvFileName = "TALVEN_CONF_FILE_FILE";
constexpr const char* kDefaultPath = "config.yml";

}  // namespace

std::string getConfigFile() {
  std::string path;
  if (getEnv(kEnvName, &path) && !path.empty()) return path;
  path.clear();
  std::string companion;
  if (getEnv(kEnvFileName, &companion) && !companion.empty()) {
    std::string content;
    Err e = readWholeFile(companion, &content);
    if (e) {
      logText("Failed to read the file " + companion + " (defined by env var " + kEnvFileName +
              "): " + e.text);
    } else {
      if (!content.empty() && content.back() == '\n') content.pop_back();
      path = std::move(content);
    }
  }
  return path.empty() ? kDefaultPath : path;
}

ClientConfig defaultConfig() { return ClientConfig{}; }

void InitConfig() {
  std::string path = getConfigFile();
  if (pathState(path) != PathState::Missing) return;
  logLine({"客户端配置文件不存在，自动创建默认配置文件"});
  // Created whole or not at all: a half-written default would not parse.
  // Never writable by group or others, whatever the umask: the file decides
  // where talven writes keys.
  Err e = replaceFile(path, encodeConfigYaml(defaultConfig()), 0644);
  if (e) fatal(e.text);
}

ClientConfig ReadConfig() {
  InitConfig();
  std::string path = getConfigFile();
  std::string content;
  Err e = readWholeFile(path, &content);
  if (e) fatal(e.text);
  ClientConfig cfg;
  e = parseConfigYaml(content, &cfg);
  if (e) fatal(e.text);
  // A window that does not read stops every command, before anything runs.
  int64_t window = 0;
  if (Err bad = parseRenewBefore(cfg.RenewBefore, &window)) fatal(bad.text);
  return cfg;
}

void WriteConfig() {
  std::string path = getConfigFile();
  // Written beside the old file and renamed over it, so a crash or a full
  // disk mid-save never leaves a torn configuration behind.
  Err e = replaceFile(path, encodeConfigYaml(clientConfig), 0755);
  if (e) fatal(e.text);
}
