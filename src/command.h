// The commands of the tool and the console prompts they share.
#pragma once

#include "models.h"

#include <string>
#include <vector>

// The command line of the run (argv), set by main() before OnCommand().
extern std::vector<std::string> processArgs;

// Runs the handler of the command word processArgs[1].
void OnCommand();

// True when the run's command word may write: the configuration (add, del,
// edit) or certificate files (the get family). Such a run takes the run
// lock before it reads the configuration, so that what it reads is still
// the file when it saves.
bool commandMayWrite();

// The exit status of a command that returned: 0, or 1 when a certificate
// fetch failed during the run (so cron and timers notice).
int commandExitStatus();
void noteFetchFailed();
void showHelp();

// Entry list and prompts.
void showList();
// Asks `msg` until a non-empty answer arrives; `errMsg` after an empty one.
std::string scanConf(const std::string& msg, const std::string& errMsg);
// Asks for an entry number; fatal stop on a bad or out-of-range number.
struct Selected {
  int64_t index;
  Domain* domain;
};
Selected selectDomain(const std::string& msg);

// Entry editing.
void addConf();
void delConf();
void editConf();

// Certificate retrieval.
void onGet();
