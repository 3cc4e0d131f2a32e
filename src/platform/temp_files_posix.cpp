// POSIX implementation of platform/temp_files.h.
#include "platform/temp_files.h"

#include "base/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ".<something>.tmp-XXXXXX" with six letters or digits.
bool looksTemporary(const std::string& name) {
  constexpr size_t kSuffix = 11;  // ".tmp-" and six characters
  if (name.size() < 2 + kSuffix || name[0] != '.') return false;
  if (name.compare(name.size() - kSuffix, 5, ".tmp-") != 0) return false;
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    if (!isAsciiAlnum(name[i])) return false;
  }
  return true;
}

bool earlier(const struct timespec& t, WallTime w) {
  return t.tv_sec < w.sec || (t.tv_sec == w.sec && t.tv_nsec < w.nsec);
}

}  // namespace

std::vector<std::string> tempNamesBeside(const StagedFile& f) {
  std::vector<std::string> names;
  // Read with getdents64 (Linux) straight from the directory's handle: the
  // directory stream functions spend three more system calls setting
  // themselves up, once per directory of a run. A directory is listed once
  // a run, so the handle's position matters to nobody after. A handle
  // without read permission cannot be listed at all.
  if (!f.dir || !f.dir->readable) return names;
  alignas(alignof(struct dirent64)) char buf[32768];
  for (;;) {
    ssize_t n = ::getdents64(f.dir->fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      std::string name = e->d_name;
      if (looksTemporary(name)) names.push_back(std::move(name));
      at += e->d_reclen;
    }
  }
  return names;
}

bool removeTempIfStale(const StagedFile& f, const std::string& name, WallTime before) {
  int dirFd = stagedDirFd(f);
  if (dirFd < 0) return false;
  struct stat st;
  bool stale = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && earlier(st.st_mtim, before);
  return stale && ::unlinkat(dirFd, name.c_str(), 0) == 0;
}
