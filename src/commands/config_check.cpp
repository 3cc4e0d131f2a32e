// The check reads the file as every run does, then looks at what a run would
// only find out later: keys it ignores, paths it cannot write, a key that
// does not decode.
#include "commands/config_check.h"

#include "base/encoding.h"
#include "base/renewal.h"
#include "config.h"
#include "console/console.h"
#include "crypto/der.h"
#include "net/http_url.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "token.h"
#include "yaml/yaml_keys.h"
#include "yaml/yaml_read.h"

#include <map>

namespace {

// Below this many bits a public key is warned about.
constexpr size_t kMinKeyBits = 2048;

struct Findings {
  std::vector<CheckFinding> list;
  void error(std::string text) { list.push_back({true, std::move(text)}); }
  void warning(std::string text) { list.push_back({false, std::move(text)}); }
};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string placeText(KeyPlace place) {
  switch (place) {
    case KeyPlace::Top: return "";
    case KeyPlace::Entry: return " in an entry of domains";
    case KeyPlace::Output: return " in an item of outputs";
  }
  return "";
}

void checkKeys(std::string_view text, Findings* f) {
  std::vector<WrittenKey> keys;
  if (Err e = writtenKeys(text, &keys)) return f->error(e.text);
  for (const WrittenKey& k : keys) {
    if (findConfigKey(k.place, k.name)) continue;
    std::string where = "line " + std::to_string(k.line) + ": ";
    std::string what = "unknown key " + quoted(k.name) + placeText(k.place);
    if (k.anchoredValue) {
      f->warning(where + what + " holds only an anchor; talven ignores it and a save drops it");
      continue;
    }
    f->error(where + what + " (the nearest known key is " +
             quoted(nearestConfigKey(k.place, k.name)->name) +
             "); talven ignores it and a save drops it");
  }
}

size_t bitLength(std::string_view magnitude) {
  size_t i = 0;
  while (i < magnitude.size() && magnitude[i] == 0) ++i;
  if (i == magnitude.size()) return 0;
  size_t bits = (magnitude.size() - i) * 8;
  for (unsigned char top = static_cast<unsigned char>(magnitude[i]); !(top & 0x80); top <<= 1) --bits;
  return bits;
}

void checkServerAndKey(const ClientConfig& cfg, Findings* f, std::vector<std::string>* notes) {
  RequestTarget target;
  if (cfg.Server.empty()) f->error("server is empty");
  else if (Err e = checkRequestUrl(cfg.Server, &target)) f->error("server: " + e.text);
  if (cfg.RsaPublicKey.empty()) return f->error("rsapublickey is empty");
  std::string der;
  RsaPublicKey key;
  Err e = base64Decode(cfg.RsaPublicKey, &der);
  if (!e) e = parseRSAPublicKey(der, &key);
  if (e) {
    std::string hint = keyTextHint(cfg.RsaPublicKey);
    return f->error("rsapublickey: " + e.text + (hint.empty() ? "" : "; " + hint));
  }
  size_t bits = bitLength(key.modulus);
  notes->push_back("rsapublickey: an RSA public key of " + std::to_string(bits) + " bits");
  if (bits < kMinKeyBits) {
    f->warning("rsapublickey: an RSA key of " + std::to_string(bits) + " bits is weak; " +
               std::to_string(kMinKeyBits) + " bits or more is the norm");
  }
}

// A path's spelling with the directory part cleaned, for telling two
// spellings of one file apart.
std::string sameFileKey(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string dir = cleanDir(path);
  return dir == "/" ? "/" + base : dir + "/" + base;
}

// One of an entry's paths: present, absolute where it must be, writable.
void checkPath(const std::string& who, const char* key, const std::string& path, bool absolute,
               Findings* f) {
  if (path.empty()) return f->error(who + ": " + key + " is empty");
  if (absolute && path[0] != '/') {
    return f->error(who + ": " + key + " " + quoted(path) +
                    " is relative; in a file named by an absolute path every path must be "
                    "absolute, since runs start in other directories");
  }
  std::string dir = cleanDir(path);
  if (Err e = checkDirsCreatable(dir)) return f->error(who + ": " + key + ": " + e.text);
  if (pathState(dir) != PathState::Present) return;  // created by the first get
  if (Err e = checkReplaceable(path)) f->error(who + ": " + key + ": " + e.text);
}

void checkReload(const std::string& who, const std::string& command, Findings* f) {
  if (command.empty()) return;
  std::string program = reloadProgram(command);
  if (program.empty() || programFound(program)) return;
  f->warning(who + "reload: program " + quoted(program) + " not found" +
             (program.find('/') == std::string::npos ? " on PATH" : ""));
}

void checkEntries(const std::string& path, const ClientConfig& cfg, Findings* f) {
  if (cfg.Domains.empty()) f->warning("domains: no entries; get fetches nothing");
  bool absolute = !path.empty() && path[0] == '/';
  std::map<std::string, std::string> seen;  // file -> who names it first
  for (size_t i = 0; i < cfg.Domains.size(); ++i) {
    const Domain& d = cfg.Domains[i];
    std::string who = "entry " + std::to_string(i) + (d.Name.empty() ? "" : " (" + d.Name + ")");
    if (d.Name.empty()) f->error(who + ": name is empty");
    const std::pair<const char*, const std::string*> files[] = {
        {"certfile", &d.CertFile}, {"keyfile", &d.KeyFile}, {"infofile", &d.InfoFile}};
    for (const auto& [key, file] : files) {
      checkPath(who, key, *file, absolute, f);
      if (file->empty()) continue;
      auto [at, fresh] = seen.emplace(sameFileKey(*file), who + " " + key);
      if (!fresh) f->error(who + ": " + key + " " + quoted(*file) + " is also " + at->second);
    }
    checkReload(who + ": ", d.Reload, f);
  }
  checkReload("", cfg.Reload, f);
}

bool isShellWordEnd(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' ||
         c == '>' || c == '(' || c == ')';
}

}  // namespace

std::string reloadProgram(std::string_view line) {
  for (;;) {
    size_t b = line.find_first_not_of(" \t\n");
    if (b == std::string_view::npos) return "";
    line.remove_prefix(b);
    size_t e = 0;
    while (e < line.size() && !isShellWordEnd(line[e])) ++e;
    std::string word(line.substr(0, e));
    line.remove_prefix(e);
    if (word.empty() || word.find_first_of("'\"\\$`*?[{}~!") != std::string::npos) return "";
    size_t eq = word.find('=');
    if (eq != std::string::npos && eq > 0 && word.find('/') > eq) continue;  // an assignment
    if (word == "exec" || word == "command") continue;
    static const char* const kBuiltins[] = {"if", "for", "while", "until", "case", "test", ":",
                                            ".", "source", "cd", "echo", "printf", "kill", "true",
                                            "false", "set", "export", "eval", "time"};
    for (const char* b : kBuiltins)
      if (word == b) return "";
    return word;
  }
}

std::vector<CheckFinding> checkConfigText(const std::string& path, std::string_view text,
                                          std::vector<std::string>* notes) {
  Findings f;
  ClientConfig cfg;
  if (Err e = parseConfigYaml(text, &cfg)) {
    f.error(path + ": " + e.text);
    return f.list;
  }
  checkKeys(text, &f);
  int64_t window = 0;
  if (Err e = parseRenewBefore(cfg.RenewBefore, &window)) f.error(e.text);
  if (Err e = parseStaleAfter(cfg.StaleAfter, &window)) f.error(e.text);
  checkServerAndKey(cfg, &f, notes);
  checkEntries(path, cfg, &f);
  return f.list;
}

int runConfigCheck() {
  std::string path = getConfigFile();
  if (pathState(path) == PathState::Missing) {
    printLine({"error:", path + ": no such file"});
    return kCheckNoFile;
  }
  std::string text;
  if (Err e = readWholeFile(path, &text, kConfigMaxBytes)) {
    printLine({"error:", e.text});
    return kCheckFailed;
  }
  std::vector<std::string> notes;
  std::vector<CheckFinding> findings = checkConfigText(path, text, &notes);
  size_t errors = 0;
  for (const CheckFinding& c : findings) {
    printLine({c.error ? "error:" : "warning:", c.text});
    errors += c.error;
  }
  for (const std::string& n : notes) printLine({n});
  printLine({path + ":", std::to_string(errors), errors == 1 ? "error," : "errors,",
             std::to_string(findings.size() - errors),
             findings.size() - errors == 1 ? "warning" : "warnings"});
  return errors ? kCheckFailed : kCheckOk;
}
