// The check reads the file as every run does, then looks at what a run would
// only find out later: keys it ignores, paths it cannot write, a key that
// does not decode.
#include "commands/config_check.h"

#include "base/encoding.h"
#include "base/output_spec.h"
#include "base/text.h"
#include "config.h"
#include "config_rules.h"
#include "console/console.h"
#include "crypto/der.h"
#include "net/http_url.h"
#include "platform/file_replace.h"
#include "platform/file_trust.h"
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
    // A file named by mistake has its lines read as keys: show little of them.
    std::string what = "unknown key " + quoted(safeExcerpt(k.name)) + placeText(k.place);
    if (k.anchoredValue) {
      f->warning(where + what + " holds only an anchor; talven ignores it and a save keeps it as written");
      continue;
    }
    f->error(where + what + " (the nearest known key is " +
             quoted(nearestConfigKey(k.place, k.name)->name) +
             "); talven ignores it and a save keeps it as written");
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

// What names one file, however spelt: an existing file by its identity
// (links and hard links included), a new one by its directory's identity
// and its name, else by its spelling.
std::string fileKey(const std::string& path) {
  FileId id = fileIdentity(path);
  if (id.state == PathState::Present)
    return "i" + std::to_string(id.dev) + ":" + std::to_string(id.ino);
  FileId dir = fileIdentity(cleanDir(path));
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (dir.state == PathState::Present)
    return "d" + std::to_string(dir.dev) + ":" + std::to_string(dir.ino) + "/" + base;
  return "p" + sameFileKey(path);
}

// The files a configuration names, to find one named twice. Each file a
// run writes must be named once; a file only read (a passwordfile) may
// be named by several items, but never by a file that is written.
class NamedFiles {
 public:
  // `subject` names the path in an error ("entry 1 (mail): keyfile"),
  // `object` when another one is found to be the same file ("entry 1
  // (mail) keyfile").
  void add(const std::string& subject, const std::string& object, const std::string& path,
           bool written, Findings* f) {
    if (path.empty()) return;
    auto [at, fresh] = seen_.emplace(fileKey(path), Named{object, written});
    if (fresh || (!written && !at->second.written)) return;
    f->error(subject + " " + quoted(path) + " is also " + at->second.object);
    at->second.written = true;
  }

 private:
  struct Named {
    std::string object;
    bool written;
  };
  std::map<std::string, Named> seen_;
};

// One of an entry's paths: present, absolute where it must be, writable.
// False after an error.
bool checkPath(const std::string& who, const std::string& key, const std::string& path,
               bool absolute, Findings* f, const FileAttrs& attrs = FileAttrs{}) {
  if (path.empty()) {
    f->error(who + ": " + key + " is empty");
    return false;
  }
  if (absolute && path[0] != '/') {
    f->error(who + ": " + key + " " + quoted(path) +
             " is relative; in a file named by an absolute path every path must be "
             "absolute, since runs start in other directories");
    return false;
  }
  if (checkPathLength(path)) return false;  // refused at load, said there
  std::string dir = cleanDir(path);
  if (Err e = checkDirsCreatable(dir)) {
    f->error(who + ": " + key + ": " + e.text);
    return false;
  }
  if (pathState(dir) != PathState::Present) return true;  // created by the first get
  if (Err e = checkReplaceable(path, attrs)) {
    f->error(who + ": " + key + ": " + e.text);
    return false;
  }
  return true;
}

// A path get would write, checked as checkPath() does; then a warning
// when others may put names in its directory.
void checkWrittenPath(const std::string& who, const std::string& key, const std::string& path,
                      bool absolute, Findings* f, const FileAttrs& attrs = FileAttrs{}) {
  if (!checkPath(who, key, path, absolute, f, attrs)) return;
  std::string why = dirOpenToOthers(path);
  if (why.empty()) return;
  f->warning(who + ": " + key + ": its directory " + dirPart(path) + " " + why +
             "; a link or file another user puts at " + path + " makes get refuse the whole entry");
}

void checkReload(const std::string& who, const std::string& command, Findings* f) {
  if (command.empty()) return;
  std::string program = reloadProgram(command);
  if (program.empty() || programFound(program)) return;
  f->warning(who + "reload: program " + quoted(program) + " not found" +
             (program.find('/') == std::string::npos ? " on PATH" : ""));
}

// An output item beyond what the load refuses: its file, a key open to
// every user, accounts a run without root cannot give.
void checkOutput(const std::string& who, size_t index, const OutputItem& item, bool absolute,
                 NamedFiles* files, Findings* f) {
  std::string key = "outputs item " + std::to_string(index + 1);
  ResolvedOutput r;
  if (resolveOutput(item, &r)) return;  // refused at load, said there
  checkWrittenPath(who, key, item.Path, absolute, f, r.attrs);
  files->add(who + ": " + key, who + " " + key, item.Path, true, f);
  files->add(who + ": " + key + " passwordfile", who + " " + key + " passwordfile",
             item.PasswordFile, false, f);
  if (outputHoldsKey(r.format) && r.attrs.setMode && (r.attrs.mode & 07)) {
    f->error(who + ": " + key + ": format " + item.Format + " with mode \"" + item.Mode +
             "\" opens the private key to every user; use \"" +
             outputModeText(r.attrs.mode & 0770) + "\"");
  }
  if (runningAsRoot()) return;
  if (r.attrs.setOwner && r.attrs.uid != runningUserId()) {
    f->warning(who + ": " + key + ": owner " + quoted(item.Owner) +
               " needs root, and this check does not run as root: a run as this user fails"
               " the entry");
  }
  if (r.attrs.setGroup) {
    f->warning(who + ": " + key + ": group " + quoted(item.Group) +
               " needs root unless this user is in that group, and this check does not run"
               " as root");
  }
}

void checkEntries(const std::string& path, const ClientConfig& cfg, NamedFiles* files,
                  Findings* f) {
  if (cfg.Domains.empty()) f->warning("domains: no entries; get fetches nothing");
  bool absolute = !path.empty() && path[0] == '/';
  for (size_t i = 0; i < cfg.Domains.size(); ++i) {
    const Domain& d = cfg.Domains[i];
    std::string who = "entry " + std::to_string(i) + (d.Name.empty() ? "" : " (" + d.Name + ")");
    if (d.Name.empty()) f->error(who + ": name is empty");
    const std::pair<const char*, const std::string*> named[] = {
        {"certfile", &d.CertFile}, {"keyfile", &d.KeyFile}, {"infofile", &d.InfoFile}};
    for (const auto& [key, file] : named) {
      checkWrittenPath(who, key, *file, absolute, f);
      files->add(who + ": " + key, who + " " + key, *file, true, f);
    }
    for (size_t o = 0; o < d.Outputs.size(); ++o)
      checkOutput(who, o, d.Outputs[o], absolute, files, f);
    checkReload(who + ": ", d.Reload, f);
  }
  checkReload("", cfg.Reload, f);
}

// The metrics file is written into a directory that must be there: get
// creates none for it.
void checkPrometheus(const std::string& file, bool absolute, Findings* f) {
  if (file.empty() || checkPathLength(file)) return;
  if (absolute && file[0] != '/') {
    return f->error("prometheus " + quoted(file) +
                    " is relative; in a file named by an absolute path every path must be "
                    "absolute, since runs start in other directories");
  }
  std::string dir = cleanDir(file);
  if (pathState(dir) != PathState::Present) {
    return f->error("prometheus: directory " + dir + " does not exist; get writes " + file +
                    " there and creates no directory");
  }
  if (Err e = checkReplaceable(file)) f->error("prometheus: " + e.text);
}

// The files beside the configuration and the metrics file: an entry's
// file at one of their names would overwrite it.
void addRunFiles(const std::string& path, const ClientConfig& cfg, NamedFiles* files,
                 Findings* f) {
  files->add("the configuration file", "the configuration file", path, true, f);
  files->add("", "the run record", siblingOf(path, ".state"), true, f);
  files->add("", "the lock file", siblingOf(path, ".lock"), true, f);
  files->add("", "the commit record", siblingOf(path, ".commit"), true, f);
  files->add("prometheus", "the metrics file (prometheus)", cfg.Prometheus, true, f);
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
  // What stops a run at load, worded as the run words it.
  for (std::string& r : configRefusals(cfg)) f.error(std::move(r));
  checkServerAndKey(cfg, &f, notes);
  bool absolute = !path.empty() && path[0] == '/';
  checkPrometheus(cfg.Prometheus, absolute, &f);
  NamedFiles files;
  addRunFiles(path, cfg, &files, &f);
  checkEntries(path, cfg, &files, &f);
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
  std::vector<CheckFinding> findings;
  // Judged before the read, as a run judges it.
  for (const std::string& x : configExposures()) {
    if (runningAsRoot()) findings.push_back({true, exposureRefusal(x)});
    else findings.push_back({false, x + "; a run as root would refuse it"});
  }
  for (CheckFinding& c : checkConfigText(path, text, &notes)) findings.push_back(std::move(c));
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
