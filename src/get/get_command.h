// The get family: for each entry chosen, the decision (fetch_decision.h),
// the request (cert_request.h) and the replacement of its files, its three
// and its outputs, as one set (entry_files.h), then the reload commands
// (reload.h).
#pragma once

#include "commands/output_plan.h"
#include "get/get_run.h"
#include "models.h"

#include <string>
#include <vector>

// Fetches `domain` (when forced or due) and writes its files; when it is
// not due but an output is missing or stale, writes the outputs alone from
// the chain and key on disk (fetch_decision.h outputsFromDisk). A failed
// fetch, or an output that cannot be built or staged, is reported and
// noted in `run`; the run goes on.
void getCert(GetRun* run, const Domain& domain, bool isForceGet);
void getCertAll(GetRun* run);

// The `get` command: `get` and `get -f` ask for one entry, `get all` and
// `get all -f` take every entry. Then the reload commands of the entries
// whose chain or key changed run (reload.h). Returns what the run did.
GetRun onGet();

// Creates the directory `dir` with its missing parents when it is missing,
// announcing it; fatal on failure.
void mkFileDir(const std::string& dir);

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
