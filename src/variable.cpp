/*
 * Defines the run-wide configuration, its file hold and command line.
 */
#include "variable.h"

ClientConfig clientConfig;
ConfigFileHold configFileHold;
std::vector<std::string> processArgs;
