// The run record of a get run (files/run_record.h) as the run keeps it:
// loaded when the run starts, each entry's attempt, success and failure
// noted, a changed entry's reload owed durably before its first rename,
// and at the end (or at a fatal stop) every owed reload run and the record
// written once.
#pragma once

#include "get/get_run.h"
#include "models.h"

#include <string>

// Loads the record (a missing or damaged one is a log line and owes
// nothing) and notes the run's start.
void startRunRecord(GetRun* run);

// The entry was looked at: fetched, or found up to date.
void noteAttempt(GetRun* run, const Domain& d);
void noteSuccess(GetRun* run, const Domain& d);
// `reason` is shown as it is: the caller escapes a server's text.
void noteFailure(GetRun* run, const Domain& d, const std::string& reason);

// The entry's files are about to change: its reload command (its own or
// the default) is owed from now, and the record is written and flushed
// before returning. No command: nothing is owed, nothing written. Where the
// record cannot be written (a read-only configuration directory, like the
// lock's and the commit record's), a log line says so and the run goes on:
// the debt is then paid at the end of this run but would not survive a
// crash, and the run fails (exit status 1).
void oweReload(GetRun* run, const Domain& d);

// Ends the run: debts of entries no longer configured, or without a
// command now, are dropped (a log line each); every owed command runs once
// (reload.h), a success paying the debts of the entries that chose it;
// then the record is written with the run's end and `result` ("ok",
// "failed", "stopped"), and the `prometheus` file when one is configured.
// Failures to write are log lines; a record that cannot be written while
// a debt is still owed, or a metrics file that cannot be written, also
// fails the run (and "ok" becomes "failed" in the record and the file).
void finishRunRecord(GetRun* run, const char* result);
