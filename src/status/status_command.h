// The status command: each entry's state from its own files, without a
// word to the server, for operators, scripts and monitoring.
// Each entry is judged by entryStatus() (status/entry_status.h) and shown
// in one of three forms: status_plain, status_json, status_prometheus.
#pragma once

#include "files/run_record.h"

#include <string>
#include <vector>

// What the words after "status" ask for.
struct StatusOptions {
  bool json = false;
  bool prometheus = false;
  std::string promPath;  // --prometheus=PATH; empty: print the text
};

// The one usage line of the command.
extern const char* const kStatusUsage;

// Reads the words after "status": none, or one of --json, --prometheus,
// --prometheus=PATH. False, with the reason in *error, for any other word,
// a second word or an empty PATH.
bool readStatusWords(const std::vector<std::string>& words, StatusOptions* out,
                     std::string* error);

// `status`, `status --json`, `status --prometheus[=PATH]`, the words read
// by readStatusWords() already. Writes nothing but its own output. True
// when every entry is ok (the run's exit status is 1 otherwise).
bool onStatus();

// The Prometheus text of every configured entry now, with what `rec` (the
// run record) says of each: what a get run writes to the `prometheus` file.
std::string prometheusNow(const RunRecord& rec);
