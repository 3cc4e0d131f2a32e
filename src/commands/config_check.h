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
// every key is a known one (the nearest known key named otherwise), the
// server address and the public key are usable, renewbefore reads, every
// entry has a name and three paths, absolute when `path` is, whose
// directories exist or can be created and whose existing files can be
// replaced, no file is named twice, and the reload commands' programs are
// found (warnings only). `notes` gets lines that are neither (the key size).
std::vector<CheckFinding> checkConfigText(const std::string& path, std::string_view text,
                                          std::vector<std::string>* notes);

// The program a reload command line starts: its first word after variable
// assignments (and after `exec`/`command`); empty when the line starts with
// shell syntax the check cannot follow (a quote, an expansion, a keyword).
std::string reloadProgram(std::string_view commandLine);

// The command: reads the file that getConfigFile() names, prints one line
// per finding on stdout ("error: ..." / "warning: ...") and a summary, and
// returns the exit status.
int runConfigCheck();
