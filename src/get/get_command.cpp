// The get family of commands.
#include "get/get_command.h"

#include "base/text.h"
#include "commands/output_plan.h"
#include "commands/prompt.h"
#include "config.h"
#include "console/console.h"
#include "crypto/cert_check.h"
#include "crypto/digest.h"
#include "files/commit_record.h"
#include "files/entry_files.h"
#include "files/leftover_temps.h"
#include "get/cert_request.h"
#include "get/fetch_decision.h"
#include "get/leaf_compare.h"
#include "get/reload.h"
#include "get/reload_debt.h"
#include "net/http_transfer.h"
#include "platform/platform.h"
#include "variable.h"

#include <algorithm>

namespace {

constexpr const char* kSelectPrompt = "请选择要获取证书的配置编号";

// Every fatal stop of a get run goes through here: the reloads owed so far
// run first (the new files are in place), then the record is written, and
// the fatal text stays the last log line.
[[noreturn]] void stopRun(GetRun* run, const std::string& text) {
  finishRunRecord(run, "stopped");
  fatal(text);
}

Err makeFileDir(const std::string& dir) {
  if (pathState(dir) != PathState::Missing) return Err::ok();
  printText("证书文件夹 " + dir + " 不存在，自动创建...\n");
  Err e = makeDirs(dir, 0755);
  return e ? Err::of("创建证书文件夹失败!" + e.text) : Err::ok();
}

// The i-th command-line word, empty when the line is shorter.
std::string word(size_t i) { return i < processArgs.size() ? processArgs[i] : std::string(); }
bool hasWord(size_t i) { return i < processArgs.size(); }

// An entry that fails where the fetch would have: reported, the run goes on.
void failEntry(GetRun* run, const Domain& domain, const Err& e) {
  printLine({"从服务端获取配置失败", escapeControlBytes(e.text)});
  noteFailure(run, domain, escapeControlBytes(e.text, LineBreaks::Escape));
  run->fetchFailed = true;
}

// Creates the missing directories of the set, each announced once.
void makeSetDirs(GetRun* run, const Domain& domain, const DomainData* data, const std::vector<PlannedOutput>& outputs) {
  std::vector<std::string> paths;
  if (data) paths = {domain.CertFile, domain.KeyFile, domain.InfoFile};
  for (const PlannedOutput& o : outputs) paths.push_back(o.path);
  // Most sets keep their files in one directory: it is looked at once.
  std::string lastDir;
  for (const std::string& file : paths) {
    std::string dir = cleanDir(file);
    if (dir != lastDir) {
      if (Err e = makeFileDir(dir)) stopRun(run, e.text);
    }
    lastDir = std::move(dir);
  }
}

// Writes one set through the steps of entry_files.h: the three files (when
// `data` is given) and the planned outputs, all staged beside their
// targets first, then renamed into place (chain, key, details, outputs).
// When `changed`, the entry's reload is owed on disk before the first
// rename (reload_debt.h). Leaves every old file as it was on failure:
// fatal, after the reloads owed so far have run, except where an output
// cannot be staged (another owner without root, say), which fails only
// this entry: the failure is reported, noted in `run`, and false returned.
bool writeCert(GetRun* run, const Domain& domain, const DomainData* data,
               const std::vector<PlannedOutput>& outputs, bool changed);

void logEmptyChains(const std::vector<PlannedOutput>& outputs) {
  for (const PlannedOutput& o : outputs) {
    if (o.emptyChain) logText("output " + o.path + " (chain): the chain holds no certificate after the leaf; the file is empty");
  }
}

// The outputs of `domain` for `chain` and `key`; false (the entry failed)
// when one cannot be built.
bool planEntryOutputs(GetRun* run, const Domain& domain, std::string_view chain, std::string_view key,
                      std::vector<PlannedOutput>* outputs) {
  Err e = planOutputs(domain, chain, key, outputs);
  if (e) failEntry(run, domain, Err::of(domain.Name + ": " + e.text));
  return !e;
}

// An entry that is up to date but whose outputs are missing or stale:
// they are built from the chain and key on disk and replaced as one set,
// the three files left alone. No request is made.
void writeOutputsFromDisk(GetRun* run, const Domain& domain, const DiskPayload& disk) {
  std::vector<PlannedOutput> outputs;
  if (!planEntryOutputs(run, domain, disk.chain, disk.key, &outputs)) return;
  bool reloads = !domain.Reload.empty() || !clientConfig.Reload.empty();
  if (!writeCert(run, domain, nullptr, outputs, reloads)) return;
  if (reloads) run->renewed.push_back(domain);
  noteSuccess(run, domain);
  logText("the outputs of " + domain.Name + " were written from its chain and key on disk");
}

// The installed chain and key are known again by their digests; a weak key
// is installed all the same (the server decides what it issues) but said.
void noteInstalled(GetRun* run, const Domain& domain, const DomainData& data) {
  EntryRecord* r = entryRecord(&run->state, domain);
  r->chainSha256 = sha256Hex(data.Fullchain);
  r->keySha256 = sha256Hex(data.Key);
  std::string weak = keyPemWeakness(data.Key);
  if (!weak.empty()) logText("warning: " + domain.Name + " has a weak key: " + weak);
}

bool writeCert(GetRun* run, const Domain& domain, const DomainData* data,
               const std::vector<PlannedOutput>& outputs, bool changed) {
  makeSetDirs(run, domain, data, outputs);
  EntryFiles files;
  if (data) {
    if (Err e = stageEntryFiles(domain, *data, &run->temps, &files)) stopRun(run, e.text);
  }
  for (const PlannedOutput& o : outputs) {
    if (Err e = stageEntryOutput(o.path, o.bytes, o.newMode, o.attrs, &run->temps, &files)) {
      failEntry(run, domain, Err::of(domain.Name + ": " + e.text));
      return false;
    }
  }
  // Noted on disk before the first rename, so that a run stopped between
  // the renames is noticed by the next one (see commit_record.h).
  if (Err e = noteEntryFiles(&run->record, domain, &files)) stopRun(run, e.text);
  // The reload is owed on disk before the first rename: a kill from here
  // on leaves the debt for the next run.
  if (changed) oweReload(run, domain);
  if (Err e = renameEntryFiles(&files)) stopRun(run, e.text);
  // Each file was flushed before its rename, so every name already points
  // at a whole file, old or new; the success line comes only after the
  // renames are durable too.
  flushEntryFiles(&run->record, &files);
  for (const std::string& line : hardLinkNotices(files)) logText(line);
  logEmptyChains(outputs);
  return true;
}

// Fetches `domain` (when forced, due, or its installed set is broken) and
// writes its files; when it is not due but an output is missing or stale
// and its chain and key are the ones installed, writes the outputs alone
// from them (fetch_decision.h). A failed fetch, or an output that cannot
// be built or staged, is reported and noted in `run`; the run goes on.
void getCert(GetRun* run, const Domain& domain, bool isForceGet) {
  std::string line = "开始获取 " + domain.Name + " 的证书信息.";
  if (isForceGet) line += " 不校验本地证书信息,直接获取.";
  logText(line);
  noteAttempt(run, domain);
  WallTime now = wallNow();
  Instant at{now.sec, now.nsec};
  DiskPayload disk;
  FetchDecision decision = needsFetch(domain, isForceGet, at, configuredRenewWindow(), &run->record,
                                      findEntryRecord(run->state, domain), &disk);
  if (decision == FetchDecision::Outputs) return writeOutputsFromDisk(run, domain, disk);
  if (decision == FetchDecision::UpToDate) {
    printLine({"日志文件已存在, 无需更新.\n如果需要强制更新, 请使用命令: get -f"});
    noteSuccess(run, domain);
    return;
  }
  if (decision == FetchDecision::Interrupted) {
    logText("an earlier run stopped while replacing " + domain.CertFile + ", " + domain.KeyFile + " and " +
            domain.InfoFile + "; fetching them again");
  }
  if (decision == FetchDecision::Repair) {
    logText("the files of " + domain.Name + " on disk are not a whole set: " + disk.why + "; fetching them again");
  }
  DomainData data;
  Err e;
  switch (doGetCert(domain.Name, &run->checkedAddress, &data, &e)) {
    case CertFailure::None: break;
    // No other entry could fare better: the key or the server's encryption.
    case CertFailure::NoToken:
    case CertFailure::Undecryptable:
      noteFailure(run, domain, escapeControlBytes(e.text, LineBreaks::Escape));
      stopRun(run, e.text);
    case CertFailure::Failed: break;
  }
  // Without -f, a set that is whole is replaced only by a longer-lived leaf;
  // a half-replaced or broken one is fetched again whatever it holds: its
  // leaf is no measure, and the server's same leaf is what mends it.
  if (!e && decision == FetchDecision::Due) e = checkLeafNotOlder(domain, data.Fullchain);
  if (e) {
    // The error may carry the server's own text (its Msg, or a header or
    // certificate name the transfer quotes): no control byte reaches the
    // terminal raw.
    printLine({"从服务端获取配置失败", escapeControlBytes(e.text)});
    noteFailure(run, domain, escapeControlBytes(e.text, LineBreaks::Escape));
    run->fetchFailed = true;
    return;
  }
  std::vector<PlannedOutput> outputs;
  if (!planEntryOutputs(run, domain, data.Fullchain, data.Key, &outputs)) return;
  // Before the old files go. A set an earlier run left half replaced
  // counts as changed even when its chain and key are already the new
  // ones: that run never got to its reload.
  // Only a reload command asks whether anything changed: without one the
  // old files are not read at all.
  bool reloads = !domain.Reload.empty() || !clientConfig.Reload.empty();
  bool changed = reloads && (materialChanged(domain, data) || anyOutputDiffers(domain, data.Fullchain, data.Key) ||
                             replacementInterrupted(&run->record, domain));
  if (!writeCert(run, domain, &data, outputs, changed)) return;
  if (changed) run->renewed.push_back(domain);
  noteInstalled(run, domain, data);
  noteSuccess(run, domain);
  printText("证书相关文件写出成功,配置名称: " + domain.Name + "\n");
}

// The whole run's time bound (`runtimeout`): a request in flight is cut
// at it, and no request starts after it.
void startRunClock(GetRun* run) {
  // Far beyond any run, and far from overflowing the clock.
  const int64_t seconds = std::min<int64_t>(configuredRunTimeout(), int64_t{100} * 86400);
  run->deadlineMs = monotonicMs() + seconds * 1000;
  std::string bound = clientConfig.RunTimeout.empty() ? "30m, the default" : clientConfig.RunTimeout;
  run->deadlineCause = "the run took longer than its time bound (runtimeout: " + bound + ")";
  setRunDeadline(run->deadlineMs, run->deadlineCause);
}

// The entries from `first` on, not reached within the bound: each recorded
// as failed, without a request.
void failUnreached(GetRun* run, size_t first) {
  const std::vector<Domain>& all = clientConfig.Domains;
  const size_t left = all.size() - first;
  logText(run->deadlineCause + ": " + std::to_string(left) + (left == 1 ? " entry" : " entries") + ", from " +
          all[first].Name + " on, " + (left == 1 ? "is" : "are") + " recorded as failed without a request");
  for (size_t i = first; i < all.size(); ++i) noteFailure(run, all[i], run->deadlineCause + "; not attempted");
  run->outOfTime = true;
}

void getCertAll(GetRun* run) {
  bool force = word(3) == "-f";
  logLine({force ? "强制获取所有已配置的证书" : "获取所有已配置的证书"});
  const std::vector<Domain>& all = clientConfig.Domains;
  for (size_t i = 0; i < all.size(); ++i) {
    if (monotonicMs() >= run->deadlineMs) return failUnreached(run, i);
    getCert(run, all[i], force);
  }
}

}  // namespace

GetRun onGet() {
  GetRun run;
  run.record.path = configSibling(".commit");
  run.temps.cutoff = leftoverCutoff(configFileHold.lock);
  startRunClock(&run);
  // Keys that killed runs left in temporary files go now, whatever this
  // run writes.
  removeLeftoversOf(&run.temps, keyBearingPaths(clientConfig.Domains));
  startRunRecord(&run);
  printLine({"当前配置"});
  showList();
  if (!hasWord(2)) {
    getCert(&run, *selectDomain(kSelectPrompt).domain, false);
  } else if (word(2) == "all") {
    getCertAll(&run);
  } else if (word(2) == "-f") {
    getCert(&run, *selectDomain(kSelectPrompt).domain, true);
  } else {
    printText("参数错误, get指令不支持 " + word(2) + " 参数\n");
    run.wordRefused = true;
  }
  finishReplacements(&run.record, clientConfig.Domains, &run.temps);
  finishRunRecord(&run, "ok");
  return run;
}
