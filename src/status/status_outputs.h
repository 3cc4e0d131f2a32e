// The status of an entry's outputs, judged after its own three files.
#pragma once

#include "models.h"
#include "status/status_report.h"

// When the entry's chain and key read and match (state ok, due or
// expired), checks each output against them: a missing output makes the
// state missing, one that cannot be read unreadable, one that holds other
// material mismatch; the detail names each output concerned.
void judgeOutputs(const Domain& d, EntryStatus* st);
