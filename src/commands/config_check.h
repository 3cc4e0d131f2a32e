// `talven check`: validates the configuration file without contacting the
// server and without writing anything (no lock, no first-run questions, no
// file created), so a file can be checked before it is put in place:
// `TALVEN_CONF_FILE=new.yml talven check`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Exit statuses of the check: no error, at least one error, no such file.
constexpr int kCheckOk = 0;
constexpr int kCheckFailed = 1;
constexpr int kCheckNoFile = 6;

// One finding: an error (the file would not work as meant) or a warning.
struct CheckFinding {
  bool error = true;
  std::string text;
};

// Every finding about the configuration `text`, read from `path`: it reads,
// every key is a known one (the nearest known key named otherwise), every
// refusal of the load (config_rules.h) as an error in its words, the
// server address and the public key are usable, every entry has a name and
// three paths, absolute when `path` is, whose directories (and those of
// the outputs) exist or can be created and whose existing files can be
// replaced; no file is named twice, however spelt, among them, the
// outputs, the configuration, its side files and the metrics file; no
// output holding the key is open to every user; the metrics file's
// directory exists and is writable. Warnings: a reload command's program
// not found, a file in a directory others may write to, an output's owner
// or group when not run as root. `notes` gets lines that are neither (the
// key size).
std::vector<CheckFinding> checkConfigText(const std::string& path, std::string_view text,
                                          std::vector<std::string>* notes);

// The program a reload command line starts: its first word after variable
// assignments (and after `exec`/`command`); empty when the line starts with
// shell syntax the check cannot follow (a quote, an expansion, a keyword).
std::string reloadProgram(std::string_view commandLine);

// The command: judges the file that getConfigFile() names as a run would
// before reading it (config.h configExposures(): an error as root, else a
// warning), reads it, prints one line per finding on stdout ("error: ..." /
// "warning: ...") and a summary, and returns the exit status.
int runConfigCheck();
