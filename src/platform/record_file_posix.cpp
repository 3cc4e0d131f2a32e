// POSIX implementation of platform/record_file.h.
#include "platform/record_file.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Flushes the directory holding `path` so that a newly created name survives a crash; a directory
// that cannot be opened, or a failed fsync, is passed over.
void syncDirOf(const std::string& path) {
  int fd = ::open(dirPart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort, as for every directory flush
  ::close(fd);
}

// The whole file from its start, or "" when it is larger than `maxBytes`.
Err readAll(int fd, const std::string& path, uint64_t maxBytes, std::string* out) {
  // Starts empty so that a failed or oversized read leaves nothing stale. With maxBytes 100 and a
  // 150-byte file, the first pread returns 150 and off becomes 150; *out is then cleared and ok is
  // returned, so an oversized file reads as empty rather than as an error.
  out->clear();
  // Sized once from the file (a long list's records reach hundreds of
  // kilobytes); the loop still reads whatever is there.
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= maxBytes) {
    out->reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  uint64_t off = 0;
  for (;;) {
    // pread reads from an explicit offset, so the descriptor's position neither matters nor
    // changes.
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err::of(sysError("read", path, errno));
    if (n == 0) return Err::ok();
    off += static_cast<uint64_t>(n);
    if (off > maxBytes) {
      out->clear();
      return Err::ok();
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

// Why `e` from an open with O_NOFOLLOW means the name is not a file of ours.
const char* untrustedOpenError(int e) {
  // With O_NOFOLLOW, a link at the name fails with ELOOP, and EISDIR comes from opening a
  // directory for writing; any other error is not a trust matter and gives nullptr.
  if (e == ELOOP) return "a symbolic link";
  if (e == EISDIR) return "a directory";
  if (e == ENXIO) return "not a regular file";
  return nullptr;
}

RecordOpen openFailure(const std::string& path, int e, Err* err) {
  if (const char* what = untrustedOpenError(e)) {
    *err = Err::of("ignoring " + path + ": it is " + what);
    return RecordOpen::Untrusted;
  }
  *err = Err::of(sysError("open", path, e));
  if (e == ENOENT) return RecordOpen::Missing;
  // Denial and a read-only file system become NoPermission, so callers can tell them apart from
  // other failures.
  return e == EACCES || e == EPERM || e == EROFS ? RecordOpen::NoPermission : RecordOpen::Failed;
}

// Checks the open `fd` and reads it; closes it on any failure.
RecordOpen checkAndRead(int fd, const std::string& path, uint64_t maxBytes, std::string* content,
                        Err* err) {
  std::string why;
  if (!sideFileTrusted(fd, &why)) {
    ::close(fd);
    *err = Err::of("ignoring " + path + ": it " + why);
    return RecordOpen::Untrusted;
  }
  if (Err e = readAll(fd, path, maxBytes, content)) {
    ::close(fd);
    *err = e;
    return RecordOpen::Failed;
  }
  return RecordOpen::Opened;
}

}  // namespace

RecordOpen readRecordFile(const std::string& path, uint64_t maxBytes, std::string* content,
                          Err* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return openFailure(path, errno, err);
  RecordOpen r = checkAndRead(fd, path, maxBytes, content, err);
  // checkAndRead closes the descriptor itself on failure, so only success closes it here.
  if (r == RecordOpen::Opened) ::close(fd);
  return r;
}

RecordOpen openRecordFile(const std::string& path, uint64_t maxBytes, RecordFile* out,
                          std::string* content, Err* err) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  bool created = false;
  // Only a missing name leads to creating, and O_EXCL makes the create fail rather than open a
  // file that appeared since the first attempt.
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    created = fd >= 0;
  }
  if (fd < 0) {
    RecordOpen r = openFailure(path, errno, err);
    // A name still missing after the create attempt, as under a missing directory, is reported as
    // Failed, since Missing belongs to readRecordFile.
    return r == RecordOpen::Missing ? RecordOpen::Failed : r;
  }
  RecordOpen r = checkAndRead(fd, path, maxBytes, content, err);
  if (r != RecordOpen::Opened) return r;
  if (created) syncDirOf(path);
  out->path = path;
  // The descriptor stays open in *out for later writes.
  out->fd = fd;
  return RecordOpen::Opened;
}

Err writeRecordAt(RecordFile* f, uint64_t offset, std::string_view data) {
  uint64_t at = offset;
  while (!data.empty()) {
    // A short pwrite is resumed: the view and the offset both advance by what was written until
    // nothing is left.
    ssize_t n = ::pwrite(f->fd, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err::of(sysError("write", f->path, errno));
    data.remove_prefix(static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  // Ok is returned only once fdatasync has made the bytes durable.
  if (::fdatasync(f->fd) != 0) return Err::of(sysError("sync", f->path, errno));
  return Err::ok();
}

void scribbleRecordAt(RecordFile* f, uint64_t offset, std::string_view data) {
  if (f->fd >= 0) (void)::pwrite(f->fd, data.data(), data.size(), static_cast<off_t>(offset));
}

void removeRecordFile(const std::string& path) { (void)::unlink(path.c_str()); }

Err readOwnedFile(const std::string& path, uint64_t maxBytes, std::string* out, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return Err::of(sysError("open", path, errno));
  }
  struct stat st;
  Err e;
  // The first failing check sets the error. The size check turns an oversized file away before any
  // read, and readAll still stops at `maxBytes` should the file grow meanwhile.
  if (::fstat(fd, &st) != 0) e = Err::of(sysError("stat", path, errno));
  else if (!S_ISREG(st.st_mode)) e = Err::of(path + ": not a regular file");
  else if (st.st_nlink != 1) e = Err::of(path + ": has " + std::to_string(st.st_nlink) + " hard links");
  else if (st.st_uid != 0 && st.st_uid != ::geteuid()) e = Err::of(path + ": owned by another user");
  else if ((st.st_mode & 022) != 0) e = Err::of(path + ": writable by group or others");
  else if (static_cast<uint64_t>(st.st_size) > maxBytes) e = Err::of(path + ": larger than " + sizeText(maxBytes));
  if (!e) e = readAll(fd, path, maxBytes, out);
  ::close(fd);
  return e;
}

Err plainFileOrNothing(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a link is reported as a link wherever it points, and an
  // absent name counts as nothing.
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Err::ok() : Err::of(sysError("stat", path, errno));
  }
  if (S_ISREG(st.st_mode)) return Err::ok();
  std::string what = S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a directory" : fileKindText(st.st_mode);
  return Err::of(path + " is " + what + " of " + userText(st.st_uid));
}
