// The configuration's trust rule, shared by the files it leans on: a file
// that users other than root and the running user could change is refused
// by root's runs and reported by a service user's (see platform/file_trust).
#pragma once

#include "base/error.h"

#include <string>

// The exposures of the file at `path` in one text, "<what> is writable by
// every user: others could change it (fix: chmod 600 <path>)"; empty when
// there are none. `what` names the file, path included.
std::string exposureText(const std::string& what, const std::string& path);

// The rule for a file read beside the configuration (a pkcs12 password
// file): ok when nobody else could change it; as root an error that says
// why ("refusing as root: ..."); otherwise ok after one log line per path
// and run.
Err trustSideFile(const std::string& what, const std::string& path);
