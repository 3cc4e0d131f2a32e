// The get family: for each entry chosen, the decision (fetch_decision.h),
// the request (cert_request.h) and the replacement of its three files
// (entry_files.h), then the reload commands (reload.h).
#pragma once

#include "get/get_run.h"
#include "models.h"

#include <string>

// Fetches `domain` (when forced or due) and writes its files. A failed
// fetch is reported and noted in `run`; the run goes on.
void getCert(GetRun* run, const Domain& domain, bool isForceGet);
void getCertAll(GetRun* run);

// The `get` command: `get` and `get -f` ask for one entry, `get all` and
// `get all -f` take every entry. Then the reload commands of the entries
// whose chain or key changed run (reload.h). Returns what the run did.
GetRun onGet();

// Creates the directory `dir` with its missing parents when it is missing,
// announcing it; fatal on failure.
void mkFileDir(const std::string& dir);

// Writes the three files through the steps of entry_files.h: all staged
// beside their targets first, then renamed into place (chain, key,
// details). When `changed`, the entry's reload is owed on disk before the
// first rename (reload_debt.h). Fatal on failure, leaving every old file as
// it was, after the reloads owed so far have run.
void writeCert(GetRun* run, const Domain& domain, const DomainData& data, bool changed);
