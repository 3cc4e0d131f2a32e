// Leftover temporary files beside the targets being replaced.
#include "files/leftover_temps.h"

#include "console/console.h"
#include "platform/temp_files.h"

namespace {

// A path without a slash is in the current directory: "a/b/c" gives "a/b", and "c" gives ".".
std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

void removeLeftoverTemps(LeftoverTemps* temps, const StagedFile& staged) {
  auto key = std::make_pair(staged.dirDev, staged.dirIno);
  auto it = temps->listed.find(key);
  // Each directory, keyed by device and inode, is listed on first use only, and later targets
  // there reuse that list.
  if (it == temps->listed.end()) it = temps->listed.emplace(key, tempNamesBeside(staged)).first;
  std::string prefix = tempNamePrefix(staged.name);
  const WallTime cutoff = temps->cutoff;
  std::vector<std::string>& names = it->second;
  for (size_t i = 0; i < names.size();) {
    const std::string& name = names[i];
    // A name counts as a temporary of this target only when it is the prefix plus exactly six more
    // characters.
    bool ours = name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
    if (ours && name != staged.temp && removeTempIfStale(staged, name, cutoff)) {
      logText("removed " + dirOf(staged.target) + "/" + name + ", left behind by an earlier run");
      // Erasing keeps the cached list to names still present, and i stays put since the next name
      // has moved into its place.
      names.erase(names.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

void removeLeftoversOf(LeftoverTemps* temps, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    StagedFile target;
    if (!findTarget(path, &target)) removeLeftoverTemps(temps, target);
  }
}

Err replaceClearingLeftovers(LeftoverTemps* temps, const std::string& path, std::string_view data,
                             unsigned newMode, bool durable, const FileAttrs& attrs) {
  StagedFile f;
  Err e = stageFileWith(path, data, newMode, attrs, &f);
  if (e) return e;
  removeLeftoverTemps(temps, f);
  e = commitStaged(&f);
  if (e) {
    // Otherwise a failed rename would leave the staged temporary file beside the target.
    discardStaged(&f);
    return e;
  }
  if (durable) finishStaged(&f, 1);
  else discardStaged(&f);  // the rename stands; only the directory flush is skipped
  return Err::ok();
}
