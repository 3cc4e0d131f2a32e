// The configuration loaded at start-up: the one piece of state shared by the
// whole run. Filled once by ReadConfig(), saved only by WriteConfig().
#pragma once

#include "models.h"

extern ClientConfig clientConfig;
