// Whether users other than root and the running user could change what a
// file holds: by writing it, or by putting another file at its name. Part of
// the platform module: a port replaces platform/file_trust_posix.cpp.
#pragma once

#include <string>
#include <vector>

// One way others could change the file: what is wrong, in words that follow
// the path ("is writable by every user"), and the command that fixes it.
struct FileExposure {
  std::string problem;
  std::string fix;
};

// The exposures of the file at `path`, links followed; empty when only root
// and the running user can change it. Looked at:
// - the file, when a regular one (the read refuses anything else): owned by
//   another user; writable by its group or by others;
// - a symbolic link at the path: owned by another user;
// - the directory holding the path and, for a link, the one holding the
//   file it leads to: others may add and rename names in it (writable by
//   group or others, or owned by another user), unless it has the sticky
//   bit, which keeps them from renaming names they do not own.
// A missing file is judged by its directory alone; what cannot be looked at
// (a missing directory, no permission) is left for the read to report.
std::vector<FileExposure> fileExposures(const std::string& path);

// True when the run has root's powers (effective user id 0).
bool runningAsRoot();
