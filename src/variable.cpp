#include "variable.h"

ClientConfig clientConfig;
std::vector<std::string> processArgs;
