/*
 * Decides which reload commands run and runs them. materialChanged compares the new chain and key
 * with the files on disk, and planReloads groups the changed entries by command text. runReload
 * then runs one group, with the entry names in TALVEN_RENEWED, under the timeout
 * reloadTimeoutSeconds reads.
 */
#include "get/reload.h"

#include "console/console.h"
#include "platform/platform.h"

#include <cstring>
#include <string_view>

namespace {

constexpr const char* kRenewedEnv = "TALVEN_RENEWED";
constexpr const char* kTimeoutEnv = "TALVEN_RELOAD_TIMEOUT";
constexpr int64_t kDefaultTimeout = 600;
constexpr size_t kMaxTimeoutDigits = 9;  // about 31 years: no overflow in milliseconds

bool sameAsFile(const std::string& path, const std::string& content) {
  std::string old;
  // A larger file cannot hold the same bytes; it is not even read.
  if (readWholeFile(path, &old, content.size())) return false;
  return old == content;
}

std::string howItEnded(const ShellOutcome& o, int64_t timeout) {
  switch (o.kind) {
    case ShellOutcome::Exited: return "exit status " + std::to_string(o.code);
    case ShellOutcome::Signaled: {
      const char* name = ::strsignal(o.code);
      return "killed by signal " + std::to_string(o.code) + (name ? std::string(" (") + name + ")" : "");
    }
    case ShellOutcome::TimedOut:
      return "still running after " + std::to_string(timeout) + " s, killed";
    // A command that never started is described by the outcome's own error text.
    case ShellOutcome::NotStarted: break;
  }
  return o.error;
}

}  // namespace

bool materialChanged(const Domain& domain, const DomainData& data) {
  return !sameAsFile(domain.CertFile, data.Fullchain) || !sameAsFile(domain.KeyFile, data.Key);
}

std::vector<ReloadJob> planReloads(const std::vector<Domain>& changed,
                                   const std::string& defaultCommand) {
  std::vector<ReloadJob> jobs;
  for (const Domain& d : changed) {
    // An entry's own command wins; the default applies only where it has none, and an entry left
    // with an empty command gets no job.
    const std::string& command = d.Reload.empty() ? defaultCommand : d.Reload;
    if (command.empty()) continue;
    ReloadJob* job = nullptr;
    // A linear search for a job with the same text: entries a, b and c with commands X, Y and X
    // give jobs X{a,c} then Y{b}.
    for (ReloadJob& j : jobs) {
      if (j.command == command) job = &j;
    }
    if (job == nullptr) job = &jobs.emplace_back(ReloadJob{command, {}});
    job->names.push_back(d.Name);
  }
  return jobs;
}

std::string renewedNames(const ReloadJob& job) {
  std::string out;
  for (const std::string& n : job.names) out += n + "\n";
  return out;
}

int64_t reloadTimeoutSeconds() {
  std::string v;
  if (!getEnv(kTimeoutEnv, &v) || v.empty()) return kDefaultTimeout;
  int64_t n = 0;
  // At most nine digits keeps n below 10^9, so the sum cannot overflow; a non-digit clears ok and
  // ends the loop.
  bool ok = v.size() <= kMaxTimeoutDigits;
  for (size_t i = 0; ok && i < v.size(); ++i) {
    ok = v[i] >= '0' && v[i] <= '9';
    n = n * 10 + (v[i] - '0');
  }
  // Zero, such as "0" or "000", gets the default and a log line.
  if (ok && n > 0) return n;
  logText(std::string(kTimeoutEnv) + ": \"" + v + "\" is not a whole number of seconds from 1 up; using " +
          std::to_string(kDefaultTimeout));
  return kDefaultTimeout;
}

bool runReload(const ReloadJob& job, int64_t timeout) {
  logText("running reload command: " + job.command);
  ShellOutcome o = runShellCommand(job.command, kRenewedEnv, renewedNames(job), timeout);
  // Only a normal exit with status 0 counts as success.
  if (o.kind == ShellOutcome::Exited && o.code == 0) return true;
  logText("reload command failed (" + howItEnded(o, timeout) + "): " + job.command);
  return false;
}

