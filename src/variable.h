// The state shared by the whole run: the configuration loaded at start-up
// (filled once by ReadConfig(), saved only by WriteConfig()) and the
// command line.
#pragma once

#include "models.h"

#include <string>
#include <vector>

extern ClientConfig clientConfig;

// The command line of the run (argv), set by main() before OnCommand().
extern std::vector<std::string> processArgs;
