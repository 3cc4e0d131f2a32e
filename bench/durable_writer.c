/* The fair floor's writing half: replaces files the way a careful tool must,
 * with nothing else around it, so talven's file work can be compared with
 * the least that work can cost.
 *
 *   durable_writer PACK_FILE
 *
 * PACK_FILE holds the files to write one after another, each as a header
 * line "MODE LENGTH PATH\n" (MODE in octal) followed by LENGTH bytes. The
 * pack is read in one go; then each file is replaced in order by the
 * durable sequence: stat the old file, create a temporary file beside it,
 * write, fsync, fchown to the old owner, fchmod, close, rename over the
 * target. The directory is flushed once after the last of a run of files
 * that share it (one entry's files, in the bench), as talven flushes each
 * distinct directory once per entry. Exits 1 on the first failure. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what, const char* path) {
  fprintf(stderr, "durable_writer: %s %s: %s\n", what, path, strerror(errno));
  return 1;
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* The directory part of `path` ("." for none) into dir[4096]. */
static int dir_of(const char* path, char* dir) {
  const char* slash = strrchr(path, '/');
  size_t n = slash ? (size_t)(slash - path) : 1;
  if (n >= 4096) return -1;
  memcpy(dir, slash ? path : ".", n);
  dir[n] = '\0';
  return 0;
}

/* Replaces `path`, whose directory part is `dir`. */
static int replace(const char* path, const char* dir, const char* data, size_t len, mode_t mode) {
  struct stat old;
  int exists = stat(path, &old) == 0;
  const char* slash = strrchr(path, '/');
  char tmp[4096];
  int n = snprintf(tmp, sizeof tmp, "%s/.%s.tmp-XXXXXX", dir, slash ? slash + 1 : path);
  if (n < 0 || (size_t)n >= sizeof tmp) return fail("path too long", path);

  int fd = mkostemp(tmp, O_CLOEXEC);
  if (fd < 0) return fail("create", tmp);
  if (write_all(fd, data, len) != 0) return fail("write", tmp);
  if (fsync(fd) != 0) return fail("fsync", tmp);
  if (exists && fchown(fd, old.st_uid, old.st_gid) != 0) return fail("fchown", tmp);
  if (fchmod(fd, exists ? (old.st_mode & 07777) : mode) != 0) return fail("fchmod", tmp);
  if (close(fd) != 0) return fail("close", tmp);
  if (rename(tmp, path) != 0) return fail("rename", path);
  return 0;
}

static int flush_dir(const char* dir) {
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail("open", dir);
  if (fsync(dfd) != 0) return fail("fsync", dir);
  close(dfd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: durable_writer PACK_FILE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return fail("open", argv[1]);
  char* pack = malloc((size_t)st.st_size + 1);
  size_t have = 0;
  while (pack && have < (size_t)st.st_size) {
    ssize_t r = read(fd, pack + have, (size_t)st.st_size - have);
    if (r <= 0) return fail("read", argv[1]);
    have += (size_t)r;
  }
  if (!pack) return fail("malloc", argv[1]);
  close(fd);
  pack[have] = '\0';

  char dir[4096], pending[4096] = "";  /* renamed into, not yet flushed */
  size_t pos = 0;
  while (pos < have) {
    char* eol = memchr(pack + pos, '\n', have - pos);
    unsigned mode;
    size_t len;
    int off = 0;
    if (eol) *eol = '\0';  // sscanf measures its input: only the header line
    if (!eol || sscanf(pack + pos, "%o %zu %n", &mode, &len, &off) != 2) {
      fprintf(stderr, "durable_writer: bad header at byte %zu\n", pos);
      return 1;
    }
    const char* path = pack + pos + off;
    const char* data = eol + 1;
    if (len > have - (size_t)(data - pack)) {
      fprintf(stderr, "durable_writer: %s: pack ends early\n", path);
      return 1;
    }
    if (dir_of(path, dir) != 0) return fail("path too long", path);
    if (pending[0] && strcmp(dir, pending) != 0 && flush_dir(pending) != 0) return 1;
    if (replace(path, dir, data, len, (mode_t)mode) != 0) return 1;
    memcpy(pending, dir, sizeof dir);
    pos = (size_t)(data - pack) + len;
  }
  if (pending[0] && flush_dir(pending) != 0) return 1;
  free(pack);
  return 0;
}
