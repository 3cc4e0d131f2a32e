#include "status/status_command.h"

#include "base/text.h"
#include "config.h"
#include "console/console.h"
#include "files/leftover_temps.h"
#include "files/run_lock.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "status/entry_status.h"
#include "status/status_json.h"
#include "status/status_plain.h"
#include "status/status_prometheus.h"
#include "variable.h"

#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kPrometheusOption = "--prometheus=";

std::vector<EntryStatus> judgeAll(const RunRecord& rec, bool* allOk) {
  WallTime wall = wallNow();
  const Instant now{wall.sec, wall.nsec};
  const int64_t window = configuredRenewWindow();
  const int64_t staleAfter = configuredStaleAfter();
  std::vector<EntryStatus> all;
  *allOk = true;
  for (const Domain& d : clientConfig.Domains) {
    all.push_back(entryStatus(d, now, window));
    applyRunRecord(&all.back(), findEntryRecord(rec, d), now, staleAfter);
    if (!rec.unusable.empty()) applyUnusableRecord(&all.back(), rec.unusable);
    *allOk = *allOk && all.back().state == EntryState::Ok;
  }
  return all;
}

LastRun lastRun(const RunRecord& rec) {
  return LastRun{rec.runEnd != 0, rec.runEnd, rec.runResult == "ok", rec.unusable.empty()};
}

}  // namespace

std::string prometheusNow(const RunRecord& rec) {
  bool allOk = false;
  return statusPrometheus(judgeAll(rec, &allOk), lastRun(rec));
}

const char* const kStatusUsage = "usage: talven status [--json | --prometheus[=PATH]]";

bool readStatusWords(const std::vector<std::string>& words, StatusOptions* out,
                     std::string* error) {
  *out = StatusOptions{};
  if (words.empty()) return true;
  const std::string& option = words[0];
  if (option == "--json") {
    out->json = true;
  } else if (option == "--prometheus") {
    out->prometheus = true;
  } else if (option.rfind(kPrometheusOption, 0) == 0) {
    out->promPath = option.substr(kPrometheusOption.size());
    out->prometheus = true;
    if (out->promPath.empty()) {
      *error = "status: --prometheus= needs a file path";
      return false;
    }
  } else {
    *error = "status: unknown option " + option;
    return false;
  }
  if (words.size() > 1) {
    // "--prometheus PATH" would otherwise print and drop the path.
    *error = "status: unexpected word " + words[1] + " after " + option;
    return false;
  }
  return true;
}

bool onStatus() {
  StatusOptions opt;
  std::string error;
  std::vector<std::string> words(processArgs.begin() + 2, processArgs.end());
  if (!readStatusWords(words, &opt, &error)) fatal(error);  // main checked them first
  const bool json = opt.json, prometheus = opt.prometheus;
  const std::string& promPath = opt.promPath;

  // Read only: status never writes the record.
  std::string note;
  RunRecord rec = loadRunRecord(configSibling(".state"), &note);
  if (!note.empty()) logText(note);
  bool allOk = true;
  std::vector<EntryStatus> all = judgeAll(rec, &allOk);
  allOk = allOk && rec.unusable.empty();
  // No entries is a fine answer, unless the file holds keys the tool does
  // not know: then the entries may sit under a misspelt key.
  if (all.empty() && !clientConfig.Unknown.empty()) {
    logText("status: no entries, and the configuration holds unknown keys");
    allOk = false;
  }

  if (json) {
    printText(statusJson(all));
  } else if (prometheus && promPath.empty()) {
    printText(statusPrometheus(all, lastRun(rec)));
  } else if (prometheus) {
    // Replaced whole, so the collector never reads half a file; a new file
    // is 0644 whatever the umask, so a collector running as another user
    // can read it.
    LeftoverTemps temps{leftoverCutoff(configFileHold.lock), {}};
    std::string text = statusPrometheus(all, lastRun(rec));
    if (Err e = replaceClearingLeftovers(&temps, promPath, text, 0644 | kModeAsGiven)) {
      fatal("status: " + e.text);
    }
  } else {
    for (const std::string& line : statusLines(all)) printText(line);
    if (!rec.unusable.empty()) printText("run record unusable: " + escapeControlBytes(rec.unusable, LineBreaks::Escape) + "\n");
  }
  return allOk;
}
