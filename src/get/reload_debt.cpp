#include "get/reload_debt.h"

#include "base/timestamp.h"
#include "config.h"
#include "console/console.h"
#include "get/reload.h"
#include "http.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "status/status_command.h"
#include "variable.h"

#include <algorithm>

namespace {

int64_t nowSeconds() { return wallNow().sec; }

std::string timeText(int64_t sec) { return formatRFC3339UTC(Instant{sec, 0}); }

const std::string& commandOf(const Domain& d) { return d.Reload.empty() ? clientConfig.Reload : d.Reload; }

// Whether `r` belongs to a configured entry; `hint` is where the last
// match was, since the record keeps the list's order.
bool configured(const EntryRecord& r, size_t* hint) {
  const std::vector<Domain>& all = clientConfig.Domains;
  for (size_t k = 0; k < all.size(); ++k) {
    size_t i = (*hint + k) % all.size();
    if (!entryMatches(r, all[i])) continue;
    *hint = i + 1;
    return true;
  }
  return false;
}

// Entries that left the configuration go, and with them their debts;
// entries without a command now owe nothing.
void dropStaleDebts(GetRun* run) {
  size_t hint = 0;
  // In place: remove_if asks about each entry once, in order.
  std::erase_if(run->state.entries, [&](const EntryRecord& r) {
    if (configured(r, &hint)) return false;
    if (!r.debtCommand.empty()) {
      logText("entry " + r.name + " is no longer configured: its reload (" + r.debtCommand + ") is no longer owed");
      run->debtsChanged = true;
    }
    return true;
  });
  forgetEntryIndex(&run->state);
  for (const Domain& d : clientConfig.Domains) {
    EntryRecord* r = findEntryRecord(&run->state, d);
    if (r == nullptr || r->debtCommand.empty() || !commandOf(d).empty()) continue;
    logText("entry " + d.Name + " has no reload command any more: its reload (" + r->debtCommand +
            ") is no longer owed");
    r->debtCommand.clear();
    r->debtSince = 0;
    run->debtsChanged = true;
  }
}

// Runs each owed command once, in order of first appearance in the list.
void payDebts(GetRun* run) {
  std::vector<Domain> owing;
  for (const Domain& d : clientConfig.Domains) {
    const EntryRecord* r = findEntryRecord(run->state, d);
    if (r != nullptr && !r->debtCommand.empty()) owing.push_back(d);
  }
  std::vector<ReloadJob> jobs = planReloads(owing, clientConfig.Reload);
  if (jobs.empty()) return;
  httpClose();  // a daemon a command starts must not hold our connection
  const int64_t timeout = reloadTimeoutSeconds();
  for (const ReloadJob& job : jobs) {
    std::vector<EntryRecord*> debtors;
    int64_t carriedSince = 0;
    for (const Domain& d : owing) {
      if (commandOf(d) != job.command) continue;
      EntryRecord* r = findEntryRecord(&run->state, d);
      debtors.push_back(r);
      if (r->carried && (carriedSince == 0 || r->debtSince < carriedSince)) carriedSince = r->debtSince;
    }
    if (carriedSince != 0) {
      logText("retrying a reload owed since " + timeText(carriedSince) + " by an earlier run: " + job.command);
    }
    if (!runReload(job, timeout)) {
      run->reloadFailed = true;
      continue;
    }
    for (EntryRecord* r : debtors) {
      r->debtCommand.clear();
      r->debtSince = 0;
      r->carried = false;
    }
    run->debtsChanged = true;
  }
}

}  // namespace

void startRunRecord(GetRun* run) {
  run->statePath = configSibling(".state");
  std::string note;
  run->state = loadRunRecord(run->statePath, &note);
  if (!note.empty()) logText(note);
  // Room for every configured entry at once: the record grows by one
  // per entry not seen before, and doubling a long list's vector would
  // briefly hold it twice.
  run->state.entries.reserve(std::max(run->state.entries.size(), clientConfig.Domains.size()) + 1);
  run->state.runStart = nowSeconds();
  run->state.runEnd = 0;
  run->state.runResult.clear();
}

void noteAttempt(GetRun* run, const Domain& d) { entryRecord(&run->state, d)->lastAttempt = nowSeconds(); }

void noteSuccess(GetRun* run, const Domain& d) {
  EntryRecord* r = entryRecord(&run->state, d);
  r->lastSuccess = nowSeconds();
  r->consecutiveFailures = 0;
  r->failingSince = 0;
}

void noteFailure(GetRun* run, const Domain& d, const std::string& reason) {
  EntryRecord* r = entryRecord(&run->state, d);
  r->lastFailure = nowSeconds();
  r->failureReason = storedFailureReason(reason);
  if (r->consecutiveFailures++ == 0) r->failingSince = r->lastFailure;
}

void oweReload(GetRun* run, const Domain& d) {
  const std::string& command = commandOf(d);
  if (command.empty()) return;
  EntryRecord* r = entryRecord(&run->state, d);
  if (r->debtCommand.empty()) r->debtSince = nowSeconds();
  r->debtCommand = command;
  if (Err e = saveRunRecord(run->statePath, run->state, true, &run->temps)) {
    logText("writing the run record failed; the reload of " + d.Name +
            " is owed by this run only and a crash would lose it: " + e.text);
    run->debtNotKept = true;
    run->state.unusable = e.text;
  }
}

namespace {

void noteResult(GetRun* run, const char* result) {
  run->state.runResult = std::string(result) == "ok" && run->exitStatus() != 0 ? "failed" : result;
}

bool owesAny(const RunRecord& rec) {
  return std::any_of(rec.entries.begin(), rec.entries.end(),
                     [](const EntryRecord& e) { return !e.debtCommand.empty(); });
}

// Writes the record; a debt it could not keep fails the run.
bool saveFinal(GetRun* run) {
  Err e = saveRunRecord(run->statePath, run->state, run->debtsChanged, &run->temps);
  if (!e) {
    run->state.unusable.clear();
    return true;
  }
  run->state.unusable = e.text;
  if (!owesAny(run->state)) {
    logText("writing the run record failed: " + e.text);
    return false;
  }
  logText("writing the run record failed, so the reloads still owed are not on disk and the next run "
          "will not retry them: " + e.text);
  run->debtNotKept = true;
  return false;
}

}  // namespace

void finishRunRecord(GetRun* run, const char* result) {
  dropStaleDebts(run);
  payDebts(run);
  run->state.runEnd = nowSeconds();
  noteResult(run, result);
  bool saved = saveFinal(run);
  noteResult(run, result);
  if (clientConfig.Prometheus.empty()) return;
  // Replaced whole, so the collector never reads half a file. The file is
  // part of the run's result: one not written fails the run, and the
  // record says so.
  if (Err e = replaceClearingLeftovers(&run->temps, clientConfig.Prometheus, prometheusNow(run->state),
                                        0644 | kModeAsGiven)) {
    logText("writing the metrics file failed: " + e.text);
    run->metricsFailed = true;
    noteResult(run, result);
    if (saved) saveFinal(run);
  }
}
