// POSIX implementation of platform/file_trust.h.
#include "platform/file_trust.h"

#include "platform/platform.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool trusted(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

std::string owner() { return ::geteuid() == 0 ? "root" : std::to_string(::geteuid()); }

// The directory `dir` holding the name. In a sticky one only the owners of
// an entry and of the directory may rename or remove the entry, so what
// matters there is the entry's owner, judged on its own.
void judgeDir(const std::string& dir, std::vector<FileExposure>* out) {
  struct stat d;
  if (::stat(dir.c_str(), &d) != 0) return;
  if (!trusted(d.st_uid)) {
    out->push_back({"is in directory " + dir + ", which belongs to " + userText(d.st_uid),
                    "chown " + owner() + " " + dir});
    return;
  }
  if (!(d.st_mode & (S_IWGRP | S_IWOTH)) || (d.st_mode & S_ISVTX)) return;
  std::string who = d.st_mode & S_IWOTH ? "every user" : "its group, " + groupText(d.st_gid);
  out->push_back({"is in directory " + dir + ", which is writable by " + who + " without the sticky bit",
                  "chmod go-w " + dir});
}

}  // namespace

bool runningAsRoot() { return ::geteuid() == 0; }

std::vector<FileExposure> fileExposures(const std::string& path) {
  std::vector<FileExposure> out;
  struct stat entry;
  if (::lstat(path.c_str(), &entry) != 0) {
    judgeDir(dirPart(path), &out);
    return out;
  }
  judgeDir(dirPart(path), &out);
  struct stat st = entry;
  if (S_ISLNK(entry.st_mode)) {
    if (!trusted(entry.st_uid)) {
      out.push_back({"is a symbolic link owned by " + userText(entry.st_uid), "chown -h " + owner() + " " + path});
    }
    char real[PATH_MAX];
    if (::stat(path.c_str(), &st) != 0 || !::realpath(path.c_str(), real)) return out;
    judgeDir(dirPart(real), &out);
  }
  // What is not a regular file the read refuses anyway.
  if (!S_ISREG(st.st_mode)) return out;
  if (!trusted(st.st_uid)) {
    out.push_back({"belongs to " + userText(st.st_uid), "chown " + owner() + " " + path});
  }
  if (st.st_mode & S_IWOTH) out.push_back({"is writable by every user", "chmod 600 " + path});
  else if (st.st_mode & S_IWGRP) out.push_back({"is writable by its group, " + groupText(st.st_gid), "chmod 600 " + path});
  return out;
}
