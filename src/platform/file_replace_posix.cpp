// POSIX implementation of platform/file_replace.h.
//
// talven runs as root and writes private keys, often into directories that
// other users can write to. Every step therefore works on a handle of the
// directory that holds the file (openat, fstatat, renameat): what was
// checked is what gets replaced, whatever happens to the path meanwhile.
#include "platform/file_replace.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup

std::string basePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

void closeFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// The running user and root are trusted: root can read anything anyway.
bool trusted(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Why a user other than the trusted ones may add, remove or rename names in
// the directory `d` (the owner can always give itself write permission);
// empty when none may.
std::string othersMayWrite(const struct stat& d) {
  if (d.st_mode & S_IWOTH) return "is writable by every user";
  if (d.st_mode & S_IWGRP) return "is writable by its group, " + groupText(d.st_gid);
  if (!trusted(d.st_uid)) return "belongs to " + userText(d.st_uid);
  return "";
}

}  // namespace

std::string dirOpenToOthers(const std::string& path) {
  struct stat dir;
  if (::stat(dirPart(path).c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return "";
  return othersMayWrite(dir);
}

bool plantedByOther(const std::string& path) {
  struct stat st, dir;
  if (::lstat(path.c_str(), &st) != 0 || trusted(st.st_uid)) return false;
  return ::stat(dirPart(path).c_str(), &dir) == 0 && !othersMayWrite(dir).empty();
}

namespace {

// The name in "uid 1001 (alice)", or the number where there is none.
std::string accountWord(const std::string& text) {
  size_t open = text.find(" (");
  if (open != std::string::npos) return text.substr(open + 2, text.size() - open - 3);
  return text.substr(text.find(' ') + 1);
}

// The refusal of the name `path` (a link or a file of `owner`) in the
// directory `dir` (`d`), which others may write to for reason `why`, with
// the way out.
Err refusal(const std::string& path, bool link, uid_t owner, const std::string& dir,
            const struct stat& d, const std::string& why) {
  std::string what = link ? "it is a symbolic link owned by " : "the file belongs to ";
  std::string fix;
  if (d.st_mode & (S_IWGRP | S_IWOTH)) {
    fix = "remove it, or let only root change names in the directory: chmod go-w " + dir;
  } else if (!link && owner == d.st_uid) {
    fix = "only an output with owner: " + accountWord(userText(owner)) +
          " may be written over it; otherwise give the directory to root: chown root " + dir;
  } else {
    fix = "remove it, or give the directory to root: chown root " + dir;
  }
  return Err::of("refusing to write " + path + ": " + what + userText(owner) +
                 ", and its directory " + dir + " " + why + "; " + fix);
}

// Opens a directory for use as a handle. Read access lets it be flushed
// directly; without it (a directory one may only write and search) a
// path-only handle serves as well.
int openDir(int at, const std::string& dir, bool* readable) {
  int fd = ::openat(at, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::openat(at, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// Where a replacement goes: a name in an open directory, links followed.
struct Place {
  int dirFd = -1;
  bool dirReadable = false;
  struct stat dirStat {};
  std::string dir;   // the directory as shown in messages
  std::string name;
  std::string path;  // the file as shown in messages
  bool exists = false;
  struct stat st {};  // the existing file
};

// Reads the link `p.name` in `p.dirFd`, checking its owner against the rule
// of the directory (`why` others may write to it, empty when none may).
// `path` is the configured path, for errors. `*again` is set when the name
// changed under us and must be looked at again.
Err readLinkChecked(const std::string& path, const Place& p, const std::string& why,
                    std::string* text, bool* again) {
  *again = false;
  int lfd = ::openat(p.dirFd, p.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (lfd < 0) {
    if (errno == ENOENT) *again = true;
    return *again ? Err::ok() : Err::of(sysError("open", path, errno));
  }
  // The owner is checked on the very link whose text is read next.
  struct stat st;
  Err e;
  if (::fstat(lfd, &st) != 0) {
    e = Err::of(sysError("open", path, errno));
  } else if (!S_ISLNK(st.st_mode)) {
    *again = true;
  } else if (!why.empty() && !trusted(st.st_uid)) {
    e = refusal(p.path, true, st.st_uid, p.dir, p.dirStat, why);
  } else {
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlinkat(lfd, "", buf.data(), buf.size());
    if (n < 0) e = Err::of(sysError("readlink", p.path, errno));
    else text->assign(buf.data(), static_cast<size_t>(n));
  }
  ::close(lfd);
  return e;
}

// Whether a regular file of `st`'s owner may be replaced in the directory
// `d` although others may write to it: the file goes to the directory's
// owner, who owns this file too, and so gets nothing new.
bool givenToItsOwner(const struct stat& d, const struct stat& st, const FileAttrs& a) {
  return a.setOwner && a.uid == d.st_uid && st.st_uid == d.st_uid && !(d.st_mode & (S_IWGRP | S_IWOTH));
}

// Finds the file that `path` names, following links one at a time: each
// link is read through the handle of its own directory and judged by that
// directory's rule, and the next directory is opened relative to it.
Err locate(const std::string& path, const FileAttrs& attrs, Place* out) {
  Place p;
  p.path = path;
  p.dir = dirPart(path);
  p.name = basePart(path);
  p.dirFd = openDir(AT_FDCWD, p.dir, &p.dirReadable);
  if (p.dirFd < 0) return Err::of(sysError("open", path, errno));
  Err e;
  int links = 0;
  for (int step = 0;; ++step) {
    if (step > 2 * kMaxLinks) {  // links, and names that keep changing under us
      e = Err::of(sysError("open", path, ELOOP));
      break;
    }
    if (p.name.empty() || p.name == "." || p.name == "..") {
      e = Err::of(sysError("open", p.path, EISDIR));
      break;
    }
    if (::fstat(p.dirFd, &p.dirStat) != 0) {
      e = Err::of(sysError("open", path, errno));
      break;
    }
    std::string why = othersMayWrite(p.dirStat);
    if (::fstatat(p.dirFd, p.name.c_str(), &p.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) e = Err::of(sysError("open", path, errno));
      break;  // a new file
    }
    if (!S_ISLNK(p.st.st_mode)) {
      if (!why.empty() && !trusted(p.st.st_uid) &&
          !(S_ISREG(p.st.st_mode) && givenToItsOwner(p.dirStat, p.st, attrs))) {
        e = refusal(p.path, false, p.st.st_uid, p.dir, p.dirStat, why);
      } else if (S_ISDIR(p.st.st_mode)) {
        e = Err::of(sysError("open", p.path, EISDIR));
      } else if (!S_ISREG(p.st.st_mode)) {
        e = Err::of("open " + p.path + ": not a regular file (" + fileKindText(p.st.st_mode) + ")");
      } else {
        p.exists = true;
      }
      break;
    }
    std::string link;
    bool again = false;
    e = readLinkChecked(path, p, why, &link, &again);
    if (e) break;
    if (again) continue;
    if (++links > kMaxLinks) {
      e = Err::of(sysError("open", path, ELOOP));
      break;
    }
    // A relative link is relative to its own directory.
    bool absolute = !link.empty() && link[0] == '/';
    p.path = absolute ? link : p.dir + "/" + link;
    p.dir = dirPart(p.path);
    p.name = basePart(link);
    if (link.find('/') != std::string::npos) {
      bool readable = false;
      int next = openDir(p.dirFd, dirPart(link), &readable);
      if (next < 0) {
        e = Err::of(sysError("open", path, errno));
        break;
      }
      closeFd(&p.dirFd);
      p.dirFd = next;
      p.dirReadable = readable;
    }
  }
  if (e) {
    closeFd(&p.dirFd);
    return e;
  }
  *out = std::move(p);
  return Err::ok();
}

// Random bytes for temporary names, drawn from the system a batch at a
// time: a run replacing thousands of files asks it once per 32 names.
bool randomBytes(unsigned char* out, size_t n) {
  static unsigned char pool[192];
  static size_t left = 0;
  if (left < n) {
    if (::getrandom(pool, sizeof pool, 0) != static_cast<ssize_t>(sizeof pool)) return false;
    left = sizeof pool;
  }
  std::memcpy(out, pool + (sizeof pool - left), n);
  left -= n;
  return true;
}

// Creates a new private file with a fresh name beside `name`:
// tempNamePrefix(name) and six random letters and digits.
int createTemp(int dirFd, const std::string& name, std::string* temp) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6];
    if (!randomBytes(r, sizeof r)) return -1;
    std::string t = tempNamePrefix(name);
    for (unsigned char c : r) t += kDigits[c % 62];
    int fd = ::openat(dirFd, t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) *temp = t;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

Err writeAllFd(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err::of(sysError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Err::ok();
}

}  // namespace

namespace {

// Gives the fresh temporary file `fd` the owner, group and mode `a` sets,
// before anything is written to it.
Err applyAttrs(int fd, const FileAttrs& a, const std::string& path) {
  if (a.setOwner || a.setGroup) {
    uid_t uid = a.setOwner ? static_cast<uid_t>(a.uid) : static_cast<uid_t>(-1);
    gid_t gid = a.setGroup ? static_cast<gid_t>(a.gid) : static_cast<gid_t>(-1);
    if (::fchown(fd, uid, gid) != 0) {
      int err = errno;
      std::string who = a.setOwner ? userText(uid) : std::string();
      if (a.setGroup) who += (who.empty() ? "" : " and ") + groupText(gid);
      std::string why = err != EPERM ? std::strerror(err)
                        : ::geteuid() != 0 && a.setOwner && uid != ::geteuid()
                            ? "only root may give a file to another user"
                            : "not permitted (a group needs root or membership)";
      return Err::of("cannot give " + path + " to " + who + ": " + why);
    }
  }
  if (a.setMode && ::fchmod(fd, static_cast<mode_t>(a.mode & 07777)) != 0)
    return Err::of(sysError("chmod", path, errno));
  return Err::ok();
}

// Whether only the operator can have put the existing file `st` at its
// name in the directory `d`: nobody else may change names there, or the
// directory is a trusted user's sticky one (where others may not rename or
// replace a name they do not own) and the file a trusted user's with no
// other name (a hard link could have brought it in).
bool onlyOperatorPlaced(const struct stat& d, const struct stat& st) {
  if (othersMayWrite(d).empty()) return true;
  return (d.st_mode & S_ISVTX) && trusted(d.st_uid) && trusted(st.st_uid) && st.st_nlink == 1;
}

// `out` takes the target found and its directory's handle, which is
// closed with the last staged file that holds it.
void holdPlace(const Place& p, StagedFile* out) {
  out->target = p.path;
  out->name = p.name;
  out->dirPath = p.dir;
  out->dir = std::make_shared<DirHandle>();
  out->dir->fd = p.dirFd;
  out->dir->readable = p.dirReadable;
  out->dirDev = static_cast<uint64_t>(p.dirStat.st_dev);
  out->dirIno = static_cast<uint64_t>(p.dirStat.st_ino);
}

Err stage(const std::string& path, std::string_view data, unsigned newMode,
          const FileAttrs& attrs, StagedFile* out) {
  *out = StagedFile{};
  Place p;
  Err e = locate(path, attrs, &p);
  if (e) return e;
  out->path = path;
  holdPlace(p, out);
  out->links = p.exists ? static_cast<unsigned long>(p.st.st_nlink) : 0;

  int fd = createTemp(p.dirFd, p.name, &out->temp);  // created 0600
  if (fd < 0) {
    int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {
      e = Err::of("cannot create a file in directory " + p.dir + " (talven writes " + p.name +
                  " as a new file there and renames it into place): " + std::strerror(err));
    } else {
      e = Err::of(sysError("open", path, err));
    }
    discardStaged(out);
    return e;
  }

  e = applyAttrs(fd, attrs, p.path);
  if (!e) e = writeAllFd(fd, data, path);
  if (!e && ::fsync(fd) != 0) e = Err::of(sysError("sync", path, errno));
  if (!e) {
    mode_t mask = currentUmask();
    // A key takes nothing from a file others may have put at its name.
    bool inherit = p.exists && (!attrs.secret || onlyOperatorPlaced(p.dirStat, p.st));
    out->mode = attrs.setMode ? (attrs.mode & 07777)
                : inherit     ? (p.st.st_mode & 07777)
                              : (newMode & ~((newMode & kModeAsGiven) ? 0 : mask) & 07777);
    out->widen = out->mode != (attrs.setMode ? (attrs.mode & 07777) : (0600 & ~mask));
    // Keep owner and group where we may; an ordinary user cannot give a
    // file away, and that is fine. Still 0600 (or the mode asked for), so
    // this shows nothing new. The owner is one the operator set: in a
    // directory others may write to, locate() let through only files of
    // the running user or root (or of the owner asked for).
    bool keep = !attrs.setOwner || !attrs.setGroup;
    if (keep && inherit && (trusted(p.st.st_uid) || othersMayWrite(p.dirStat).empty())) {
      uid_t uid = attrs.setOwner ? (uid_t)-1 : p.st.st_uid;
      gid_t gid = attrs.setGroup ? (gid_t)-1 : p.st.st_gid;
      if (::fchown(fd, uid, gid) != 0 && !attrs.setGroup) (void)::fchown(fd, (uid_t)-1, gid);
    }
    // What the commit will find again; the descriptor is not kept.
    out->id = fileIdentity(fd);
  }
  closeFd(&fd);
  if (e) discardStaged(out);
  return e;
}

// A handle on the directory of `f`: its own, or, once released, the
// directory opened again by path, which must be the one checked.
Err dirHandleOf(const StagedFile& f, std::shared_ptr<DirHandle>* out) {
  if (f.dir) {
    *out = f.dir;
    return Err::ok();
  }
  auto h = std::make_shared<DirHandle>();
  h->fd = openDir(AT_FDCWD, f.dirPath, &h->readable);
  struct stat st;
  if (h->fd < 0 || ::fstat(h->fd, &st) != 0) return Err::of(sysError("open", f.dirPath, errno));
  if (static_cast<uint64_t>(st.st_dev) != f.dirDev || static_cast<uint64_t>(st.st_ino) != f.dirIno)
    return Err::of("rename " + f.target + ": its directory " + f.dirPath + " was replaced while staging");
  *out = std::move(h);
  return Err::ok();
}

// Gives the staged file its final mode, through a descriptor opened again
// and checked to be the file staged.
Err widenStaged(const StagedFile& f, int dirFd) {
  int fd = ::openat(dirFd, f.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Err::of(sysError("open", f.path, errno));
  Err e;
  if (!(fileIdentity(fd) == f.id)) {
    e = Err::of("rename " + f.target + ": its staged file " + f.temp + " was replaced before the rename");
  } else if (::fchmod(fd, f.mode) != 0) {
    e = Err::of(sysError("chmod", f.target, errno));
  }
  ::close(fd);
  return e;
}

}  // namespace

DirHandle::~DirHandle() {
  if (fd >= 0) ::close(fd);
}

Err stageFile(const std::string& path, std::string_view data, unsigned newMode,
              StagedFile* out) {
  return stage(path, data, newMode, FileAttrs{}, out);
}

Err stageFileWith(const std::string& path, std::string_view data, unsigned newMode,
                  const FileAttrs& attrs, StagedFile* out) {
  return stage(path, data, newMode, attrs, out);
}

Err findTarget(const std::string& path, StagedFile* out) {
  *out = StagedFile{};
  Place p;
  if (Err e = locate(path, FileAttrs{}, &p)) return e;
  holdPlace(p, out);
  return Err::ok();
}

Err checkReplaceable(const std::string& path, const FileAttrs& attrs) {
  Place p;
  if (Err e = locate(path, attrs, &p)) return e;
  Err e;
  if (::faccessat(p.dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    e = Err::of("cannot create a file in directory " + p.dir + " (talven writes " + p.name +
                " as a new file there and renames it into place): " + std::strerror(errno));
  }
  closeFd(&p.dirFd);
  return e;
}

Err commitStaged(StagedFile* f) {
  if (f->temp.empty()) return Err::ok();
  std::shared_ptr<DirHandle> dir;
  Err e = dirHandleOf(*f, &dir);
  // The final mode only now, right before the rename: until here the file
  // stays private, also while the other files of a set are staged.
  if (!e && f->widen) e = widenStaged(*f, dir->fd);
  if (!e && ::renameat(dir->fd, f->temp.c_str(), dir->fd, f->name.c_str()) != 0) {
    e = Err::of(sysError("rename", f->target, errno));
  }
  if (e) {
    discardStaged(f);
    return e;
  }
  f->temp.clear();
  return Err::ok();
}

void finishStaged(StagedFile* files, size_t n) {
  std::vector<std::pair<uint64_t, uint64_t>> flushed;
  for (size_t i = 0; i < n; ++i) {
    StagedFile& f = files[i];
    if (f.dirPath.empty()) continue;  // discarded
    std::pair<uint64_t, uint64_t> id{f.dirDev, f.dirIno};
    bool done = false;
    for (const auto& d : flushed) done |= d == id;
    if (done) continue;
    flushed.push_back(id);
    // The handle of any file of the set in this directory will do.
    std::shared_ptr<DirHandle> dir;
    for (size_t j = i; j < n && !dir; ++j) {
      if (files[j].dir && files[j].dirDev == f.dirDev && files[j].dirIno == f.dirIno) dir = files[j].dir;
    }
    if (!dir && dirHandleOf(f, &dir)) continue;
    // Best effort: not every file system supports it.
    if (dir->readable) {
      (void)::fsync(dir->fd);
    } else {
      int fd = ::openat(dir->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) (void)::fsync(fd);
      closeFd(&fd);
    }
  }
  for (size_t i = 0; i < n; ++i) files[i].dir.reset();
}

void discardStaged(StagedFile* f) {
  std::shared_ptr<DirHandle> dir;
  if (!f->temp.empty() && !dirHandleOf(*f, &dir)) (void)::unlinkat(dir->fd, f->temp.c_str(), 0);
  f->temp.clear();
  f->dir.reset();
}

std::string tempNamePrefix(const std::string& base) {
  return "." + base.substr(0, 200) + ".tmp-";
}

FileId stagedIdentity(const StagedFile& f) { return f.temp.empty() ? FileId{} : f.id; }
