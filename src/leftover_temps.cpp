// Leftover temporary files beside the targets being replaced.
#include "leftover_temps.h"

#include "console.h"
#include "platform_temp.h"
#include "run_lock.h"

#include <map>
#include <vector>

namespace {

// Per directory, the temporary-looking names listed once in this run and
// not removed since. Under the lock no run but this one adds any.
std::map<std::string, std::vector<std::string>> listed;

void splitPath(const std::string& path, std::string* dir, std::string* base) {
  size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *base = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void removeLeftoverTemps(const StagedFile& staged) {
  std::string dir, base, ownDir, own;
  splitPath(staged.target, &dir, &base);
  splitPath(staged.temp, &ownDir, &own);
  auto it = listed.find(dir);
  if (it == listed.end()) it = listed.emplace(dir, tempNamesIn(dir)).first;
  std::string prefix = tempNamePrefix(base);
  WallTime cutoff = leftoverCutoff();
  std::vector<std::string>& names = it->second;
  for (size_t i = 0; i < names.size();) {
    const std::string& name = names[i];
    bool ours = name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
    if (ours && name != own && removeTempIfStale(dir, name, cutoff)) {
      logText("removed " + (dir == "/" ? "" : dir) + "/" + name + ", left behind by an earlier run");
      names.erase(names.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}
