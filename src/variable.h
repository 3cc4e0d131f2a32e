// The state shared by the whole run: the configuration loaded at start-up
// (filled once by ReadConfig(), saved only by WriteConfig()), with the hold
// on its file, and the command line.
#pragma once

#include "files/run_lock.h"
#include "models.h"
#include "platform/platform.h"

#include <string>
#include <vector>

extern ClientConfig clientConfig;

// The configuration file as this run holds it (config.cpp's business): the
// run lock on it and what ReadConfig() read, the path and the file's
// identity just before, so a later save can tell whether another run
// changed it in between.
struct ConfigFileHold {
  RunLock lock;
  std::string readPath;
  FileId readId;
  // Whether others could change the file (or its companion) was judged:
  // once a run, however often the file is read.
  bool exposureChecked = false;
};
extern ConfigFileHold configFileHold;

// The command line of the run (argv), set by main() before OnCommand().
extern std::vector<std::string> processArgs;
