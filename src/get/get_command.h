// The get family: for each entry chosen, the decision (fetch_decision.h),
// the request (cert_request.h) and the replacement of its files, its three
// and its outputs, as one set (entry_files.h), then the reload commands
// (reload.h).
#pragma once

#include "get/get_run.h"

// The `get` command: `get` and `get -f` ask for one entry, `get all` and
// `get all -f` take every entry. Then the reload commands of the entries
// whose chain or key changed run (reload.h). Returns what the run did.
GetRun onGet();

