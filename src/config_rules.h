// What a loaded configuration must satisfy before any command runs. One
// list with two readers: a run stops at load on the first refusal, and
// `talven check` reports every refusal as an error, so a file the check
// passes never stops a run at load.
#pragma once

#include "models.h"

#include <string>
#include <vector>

// Every reason `cfg` is refused at load, in this order:
// renewbefore or staleafter that does not read, an entry's path longer
// than the system takes, an output item that does not resolve
// (base/output_spec.h), a prometheus path longer than the system takes.
// Empty when a run may use it.
std::vector<std::string> configRefusals(const ClientConfig& cfg);
