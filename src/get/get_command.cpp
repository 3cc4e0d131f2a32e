// The get family of commands.
#include "get/get_command.h"

#include "base/encoding.h"
#include "base/renewal.h"
#include "base/text.h"
#include "commands/prompt.h"
#include "config.h"
#include "console/console.h"
#include "crypto/cert_check.h"
#include "files/commit_record.h"
#include "files/leftover_temps.h"
#include "get/reload.h"
#include "http.h"
#include "json/json_record.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "token.h"
#include "variable.h"

namespace {

constexpr const char* kSelectPrompt = "请选择要获取证书的配置编号";
// Details files are a few KiB; a larger one, like a FIFO or a device in its
// place, is not read and means "fetch".
constexpr uint64_t kInfoFileLimit = 1u << 20;

bool fetchFailed = false;
bool reloadFailed = false;

// The entries whose chain or key this run replaced with different bytes.
std::vector<Domain> renewedEntries;

// Runs the reload commands of the changed entries; a failed one fails the run.
void reloadChanged() {
  httpClose();  // a daemon a command starts must not hold our connection
  if (!runReloads(planReloads(renewedEntries, clientConfig.Reload))) reloadFailed = true;
}

// The i-th command-line word, empty when the line is shorter.
std::string word(size_t i) { return i < processArgs.size() ? processArgs[i] : std::string(); }
bool hasWord(size_t i) { return i < processArgs.size(); }

// Reads the details file's expiry into `notAfter`: the zero time when the
// record has no NotAfter text or one that does not parse. False when no
// details record could be read at all (a missing or unreadable file,
// invalid JSON, null).
bool readInfoFile(const std::string& file, Instant* notAfter) {
  std::string content;
  if (readWholeFile(file, &content, kInfoFileLimit)) return false;
  Err ignored;
  CertInfoText info = decodeCertInfo(content, &ignored);
  if (!info.present) return false;
  *notAfter = zeroTime();
  if (info.hasNotAfter && !parseRFC3339(info.notAfter, notAfter)) *notAfter = zeroTime();
  return true;
}

}  // namespace

bool isExist(const std::string& file) { return pathState(file) != PathState::Missing; }

bool needsFetch(const Domain& domain, Instant now, int64_t window) {
  if (!isExist(domain.CertFile) || !isExist(domain.KeyFile) || !isExist(domain.InfoFile)) return true;
  Instant notAfter;
  if (!readInfoFile(domain.InfoFile, &notAfter)) return true;
  return renewalDue(notAfter, now, window);
}

std::string certRequestUrl(const std::string& server, const std::string& name,
                           const std::string& encryptToken) {
  return server + "/api/v1/cert?name=" + percentEncodeQuery(name) + "&token=" + encryptToken;
}

Err doGetCert(const std::string& name, DomainData* out) {
  TokenPair t;
  if (Err e = GenToken(clientConfig.RsaPublicKey, &t)) fatal(e.text);
  HttpGetResult r = httpGet(certRequestUrl(clientConfig.Server, name, t.encryptToken), t.token);
  if (r.decryptErr) fatal(r.decryptErr.text);
  if (r.err) return r.err;
  DomainData data;
  Err e = decodeDomainData(r.text, &data);
  if (e) return e;
  const std::pair<const char*, const std::string*> members[] = {
      {"fullchain", &data.Fullchain}, {"key", &data.Key}, {"info", &data.Info}};
  for (const auto& [member, value] : members) {
    if (value->empty()) return Err::of(std::string("certificate payload has no \"") + member + "\"");
  }
  WallTime now = wallNow();
  if (Err bad = checkCertPayload(data.Fullchain, data.Key, Instant{now.sec, now.nsec})) return bad;
  *out = std::move(data);
  return Err::ok();
}

void mkFileDir(const std::string& dir) {
  if (isExist(dir)) return;
  printText("证书文件夹 " + dir + " 不存在，自动创建...\n");
  Err e = makeDirs(dir, 0755);
  if (e) fatal("创建证书文件夹失败!" + e.text);
}

void writeCert(const Domain& domain, const DomainData& data) {
  // Most entries keep their three files in one directory: it is looked at once.
  std::string lastDir;
  for (const std::string* file : {&domain.CertFile, &domain.KeyFile, &domain.InfoFile}) {
    std::string dir = cleanDir(*file);
    if (dir != lastDir) mkFileDir(dir);
    lastDir = std::move(dir);
  }

  struct Target {
    const std::string& path;
    const std::string& content;
    unsigned mode;
    const char* failure;
  };
  const Target targets[] = {
      {domain.CertFile, data.Fullchain, 0755, "写出证书文件失败!"},
      {domain.KeyFile, data.Key, 0600, "写出秘钥文件失败!"},
      {domain.InfoFile, data.Info, 0755, "写出证书详情文件失败!"},
  };
  StagedFile staged[3];
  auto discardAll = [&] {
    for (StagedFile& s : staged) discardStaged(&s);
  };
  // Stage all three before touching any target, so a failure leaves the old
  // chain, key and details together.
  for (size_t i = 0; i < 3; ++i) {
    Err e = stageFile(targets[i].path, targets[i].content, targets[i].mode, &staged[i]);
    if (e) {
      discardAll();
      fatal(targets[i].failure + e.text);
    }
    removeLeftoverTemps(staged[i]);
  }
  // Noted on disk before the first rename, so that a run stopped between
  // the renames is noticed by the next one (see commit_record.h).
  if (Err e = beginReplacement(domain, staged)) {
    discardAll();
    fatal(e.text);
  }
  for (size_t i = 0; i < 3; ++i) {
    Err e = commitStaged(&staged[i]);
    if (e) {
      discardAll();
      fatal(targets[i].failure + e.text);
    }
  }
  // Each file was flushed before its rename, so every name already points
  // at a whole file, old or new. One flush per directory, after the last
  // rename, makes all of them durable together: a crash before it can undo
  // any of the renames, leaving each file whole, and the success line comes
  // only after it. The note goes only once they are durable.
  finishStaged(staged, 3);
  endReplacement();
  for (const StagedFile& s : staged) {
    if (s.links > 1) {
      logText(s.target + " had " + std::to_string(s.links) +
              " hard links: the new content is under this name only; the other names (" +
              std::to_string(s.links - 1) + ") keep the old content");
    }
  }
}

void getCert(const Domain& domain, bool isForceGet) {
  std::string line = "开始获取 " + domain.Name + " 的证书信息.";
  if (isForceGet) line += " 不校验本地证书信息,直接获取.";
  logText(line);
  if (!isForceGet) {
    WallTime now = wallNow();
    if (!needsFetch(domain, Instant{now.sec, now.nsec}, configuredRenewWindow())) {
      if (!replacementInterrupted(domain)) {
        printLine({"日志文件已存在, 无需更新.\n如果需要强制更新, 请使用命令: get -f"});
        return;
      }
      logText("an earlier run stopped while replacing " + domain.CertFile + ", " + domain.KeyFile +
              " and " + domain.InfoFile + "; fetching them again");
    }
  }
  DomainData data;
  Err e = doGetCert(domain.Name, &data);
  if (e) {
    // The error may carry the server's own text (its Msg, or a header or
    // certificate name the transfer quotes): no control byte reaches the
    // terminal raw.
    printLine({"从服务端获取配置失败", escapeControlBytes(e.text)});
    fetchFailed = true;
    return;
  }
  // Before the old files go. A set an earlier run left half replaced
  // counts as changed even when its chain and key are already the new
  // ones: that run never got to its reload.
  // Only a reload command asks whether anything changed: without one the
  // old files are not read at all.
  bool reloads = !domain.Reload.empty() || !clientConfig.Reload.empty();
  bool changed = reloads && (materialChanged(domain, data) || replacementInterrupted(domain));
  writeCert(domain, data);
  if (changed) renewedEntries.push_back(domain);
  printText("证书相关文件写出成功,配置名称: " + domain.Name + "\n");
}

void getCertAll() {
  bool force = word(3) == "-f";
  logLine({force ? "强制获取所有已配置的证书" : "获取所有已配置的证书"});
  for (const Domain& d : clientConfig.Domains) getCert(d, force);
}

bool anyFetchFailed() { return fetchFailed; }
bool anyReloadFailed() { return reloadFailed; }

void onGet() {
  printLine({"当前配置"});
  showList();
  if (!hasWord(2)) {
    getCert(*selectDomain(kSelectPrompt).domain, false);
  } else if (word(2) == "all") {
    getCertAll();
  } else if (word(2) == "-f") {
    getCert(*selectDomain(kSelectPrompt).domain, true);
  } else {
    printText("参数错误, get指令不支持 " + word(2) + " 参数\n");
  }
  finishReplacements();
  reloadChanged();
}
