// talven's temporary files: the name a staged file gets beside its target,
// and the removal of ones that a killed run left behind.
#pragma once

#include "platform.h"

#include <string>
#include <vector>

// The name of a temporary file for the target named `base` (its last path
// element) is this prefix plus six random letters and digits. The prefix is
// "." + base + ".tmp-", with base cut to 200 bytes so that a target name
// near the 255-byte limit can still be replaced.
std::string tempNamePrefix(const std::string& base);

// The names in `dir` that have the form of a temporary file of any target
// (a prefix as above and six letters or digits). Empty when `dir` cannot be
// read.
std::vector<std::string> tempNamesIn(const std::string& dir);

// Removes dir/name when it is a regular file (not a link) owned by the
// running user and last modified before `before`, on the file system's
// clock. The checks and the removal go through one handle on `dir`, so a
// name swapped meanwhile is never followed elsewhere. True when removed.
bool removeTempIfStale(const std::string& dir, const std::string& name, WallTime before);
