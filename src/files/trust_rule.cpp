/*
 * Builds the trust rule's message for a file and applies the rule to files read beside the
 * configuration: exposureText merges every exposure fileExposures reports into one line, and
 * trustSideFile turns that line into a refusal under root or a single log line otherwise.
 */
#include "files/trust_rule.h"

#include "console/console.h"
#include "platform/file_trust.h"

#include <set>
#include <vector>

std::string exposureText(const std::string& what, const std::string& path) {
  std::vector<FileExposure> found = fileExposures(path);
  if (found.empty()) return "";
  std::string problems, fixes;
  for (const FileExposure& x : found) {
    problems += (problems.empty() ? "" : ", and ") + x.problem;
    fixes += (fixes.empty() ? "" : "; ") + x.fix;
  }
  return what + " " + problems + ": others could change it (fix: " + fixes + ")";
}

Err trustSideFile(const std::string& what, const std::string& path) {
  std::string text = exposureText(what, path);
  if (text.empty()) return Err::ok();
  if (runningAsRoot()) return Err::of("refusing as root: " + text);
  // A file read for several outputs or checks is reported once.
  static std::set<std::string> told;
  // told lives for the whole process, so insert's second is false on a repeated path and nothing
  // more is logged for it.
  if (told.insert(path).second) logText(text + "; going on, as this run is not root's");
  return Err::ok();
}
