#include "status/status_command.h"

#include "config.h"
#include "console/console.h"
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

}  // namespace

bool onStatus() {
  // Only the word after "status" is looked at, like the other commands.
  std::string option = processArgs.size() > 2 ? processArgs[2] : std::string();
  std::string promPath;
  bool json = option == "--json";
  bool prometheus = option == "--prometheus";
  if (option.rfind(kPrometheusOption, 0) == 0) {
    promPath = option.substr(kPrometheusOption.size());
    if (promPath.empty()) fatal("status: --prometheus= needs a file path");
    prometheus = true;
  }
  if (!option.empty() && !json && !prometheus) {
    fatal("status: unknown option " + option + "; use --json, --prometheus or --prometheus=PATH");
  }

  WallTime wall = wallNow();
  const Instant now{wall.sec, wall.nsec};
  const int64_t window = configuredRenewWindow();
  std::vector<EntryStatus> all;
  bool allOk = true;
  for (const Domain& d : clientConfig.Domains) {
    all.push_back(entryStatus(d, now, window));
    allOk = allOk && all.back().state == EntryState::Ok;
  }

  if (json) {
    printText(statusJson(all));
  } else if (prometheus && promPath.empty()) {
    printText(statusPrometheus(all));
  } else if (prometheus) {
    // Replaced whole, so the collector never reads half a file; a new file
    // is 0644 whatever the umask, so a collector running as another user
    // can read it.
    if (Err e = replaceFile(promPath, statusPrometheus(all), 0644 | kModeAsGiven)) fatal("status: " + e.text);
  } else {
    for (const std::string& line : statusLines(all)) printText(line);
  }
  return allOk;
}
