// Finding and removing the temporary files that killed runs left beside a
// target (their names: tempNamePrefix() in platform/file_replace.h). A
// platform module: a port to another system replaces
// platform/temp_files_posix.cpp.
#pragma once

#include "platform/file_replace.h"
#include "platform/platform.h"

#include <string>
#include <vector>

// The names in the directory of the staged file `f` (through its directory
// handle) that have the form of a temporary file of any target: a
// tempNamePrefix() and six letters or digits. Empty when the directory cannot be read.
std::vector<std::string> tempNamesBeside(const StagedFile& f);

// Removes `name` from the directory of `f` when it is a regular file (not a
// link) owned by the running user and last modified before `before`, on
// the file system's clock. The checks and the removal go through the
// directory handle, so nothing is looked up again by path. True when
// removed.
bool removeTempIfStale(const StagedFile& f, const std::string& name, WallTime before);
