// POSIX implementation of platform_temp.h.
#include "platform_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Accepts only ASCII letters and digits, whatever the locale.
bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ".<something>.tmp-XXXXXX" with six letters or digits.
bool looksTemporary(const std::string& name) {
  constexpr size_t kSuffix = 11;  // ".tmp-" and six characters
  // At least one character must sit between the leading dot and the 11-byte suffix, so
  // ".a.tmp-Ab3x9Z" (13 bytes) is the shortest name accepted.
  if (name.size() < 2 + kSuffix || name[0] != '.') return false;
  if (name.compare(name.size() - kSuffix, 5, ".tmp-") != 0) return false;
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    if (!isAlnum(name[i])) return false;
  }
  return true;
}

// Seconds decide first; nanoseconds only break a tie in seconds.
bool before(const struct timespec& t, WallTime w) {
  return t.tv_sec < w.sec || (t.tv_sec == w.sec && t.tv_nsec < w.nsec);
}

}  // namespace

std::string tempNamePrefix(const std::string& base) {
  return "." + base.substr(0, 200) + ".tmp-";
}

std::vector<std::string> tempNamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  // The "." and ".." entries fail looksTemporary and are never returned.
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (looksTemporary(name)) names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

bool removeTempIfStale(const std::string& dir, const std::string& name, WallTime olderThan) {
  // One handle on `dir` serves both fstatat and unlinkat, so the name is checked and removed in
  // the same directory even if a path component changes in between.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  struct stat st;
  bool stale = ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && before(st.st_mtim, olderThan);
  bool removed = stale && ::unlinkat(dfd, name.c_str(), 0) == 0;
  ::close(dfd);
  return removed;
}
