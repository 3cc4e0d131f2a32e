// The numbered entry list and the console prompts that commands share.
#pragma once

#include "models.h"

#include <cstdint>
#include <string>

// Prints the entries, numbered from 0, or a hint when there are none.
void showList();

// Asks `msg` until a non-empty answer arrives; `errMsg` after an empty one.
// Fatal stop when the input has ended for good.
std::string scanConf(const std::string& msg, const std::string& errMsg);

// Asks for an entry number; fatal stop on a bad or out-of-range number.
struct Selected {
  int64_t index;
  Domain* domain;
};
Selected selectDomain(const std::string& msg);
