/* Fault shim for the end-to-end fault tests, loaded with LD_PRELOAD.
 *
 *   TALVEN_FAULT=<call>:<n>:<error>   make the n-th <call> fail
 *       <call>  write | fsync | rename | open
 *       <error> ENOSPC | EIO | SHORT | KILL
 *   TALVEN_FAULT_LOG=<file>           append one line per counted call
 *
 * What counts as a call:
 *   write   write(), writev() and pwrite() on a regular file only, so the console
 *           (pipes, terminals) and sockets are never hit and a fatal
 *           message still gets out;
 *   fsync   fsync() and fdatasync() on anything (files and directories);
 *   rename  rename(), renameat(), renameat2();
 *   open    every open()/openat() family call made through the C
 *           library's public symbols, plus mkstemp() and mkostemp(), whose
 *           own open is internal to the C library. Opens made inside the C
 *           library (fopen(), name lookup, OpenSSL's CA bundle through
 *           fopen()) are not seen.
 * SHORT (write only) makes the n-th write store the first half of its
 * bytes and report that short count; the write after it fails with ENOSPC,
 * as on a disk that fills up in the middle of a file. KILL ends the process
 * with SIGKILL in place of the n-th call, which never happens: a kill at an
 * exact point, for example between two renames.
 *
 * Log lines, in call order (the run's "count mode" is simply a run without
 * TALVEN_FAULT):
 *   <call> <k> <detail>            the k-th counted call of that kind
 *   FAULT <call> <k> <error>       that call was made to fail
 *   mode create|chmod|rename <path> <octal mode>
 * For write and fsync the detail is the descriptor's path; for open the
 * path as given; for rename "<old> <new>". A relative path given to an
 * *at() call with a directory handle is shown joined to the handle's path.
 * The mode lines record the mode of every file created, every fchmod() and
 * the mode of a file being renamed, so tests can check that no temporary
 * file was ever readable by others.
 * The log is written with the real write(), unbuffered, so it survives
 * _exit() and SIGKILL.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { C_WRITE, C_FSYNC, C_RENAME, C_OPEN, C_KINDS };
static const char *const kind_names[C_KINDS] = {"write", "fsync", "rename", "open"};

static unsigned long counts[C_KINDS];
static int fault_kind = -1;
static unsigned long fault_n;
static int fault_errno;
static int fault_short;
static int fault_kill;
static int fail_next_write;
static int log_fd = -1;

#define REAL(name, type) \
  static type real_##name; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef ssize_t (*writev_fn)(int, const struct iovec *, int);
typedef ssize_t (*pwrite_fn)(int, const void *, size_t, off_t);
typedef int (*fd_fn)(int);
typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);
typedef int (*rename_fn)(const char *, const char *);
typedef int (*renameat_fn)(int, const char *, int, const char *);
typedef int (*renameat2_fn)(int, const char *, int, const char *, unsigned);
typedef int (*mkstemp_fn)(char *);
typedef int (*mkostemp_fn)(char *, int);
typedef int (*fchmod_fn)(int, mode_t);

static void log_line(const char *fmt, ...) {
  if (log_fd < 0) return;
  char buf[4200];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n > sizeof buf - 2) n = (int)sizeof buf - 2;
  buf[n++] = '\n';
  REAL(write, write_fn);
  (void)!real_write(log_fd, buf, (size_t)n);
}

static const char *fd_path(int fd, char *buf, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, buf, size - 1);
  if (n < 0) return "?";
  buf[n] = '\0';
  return buf;
}

/* The path `path` names relative to the directory handle `dir`, as the
 * log shows it: a relative path under a real handle is joined to the
 * handle's own path. */
static const char *at_path(int dir, const char *path, char *buf, size_t size) {
  if (dir == AT_FDCWD || path[0] == '/') return path;
  char dirbuf[4096];
  snprintf(buf, size, "%s/%s", fd_path(dir, dirbuf, sizeof dirbuf), path);
  return buf;
}

__attribute__((constructor)) static void shim_init(void) {
  const char *log = getenv("TALVEN_FAULT_LOG");
  if (log && *log) {
    REAL(open, open_fn);
    log_fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  const char *setting = getenv("TALVEN_FAULT");
  if (!setting || !*setting) return;
  char kind[16], err[16];
  unsigned long n;
  if (sscanf(setting, "%15[a-z]:%lu:%15[A-Z]", kind, &n, err) != 3 || n == 0) goto bad;
  for (int k = 0; k < C_KINDS; k++)
    if (strcmp(kind, kind_names[k]) == 0) fault_kind = k;
  if (fault_kind < 0) goto bad;
  fault_n = n;
  if (strcmp(err, "ENOSPC") == 0) fault_errno = ENOSPC;
  else if (strcmp(err, "EIO") == 0) fault_errno = EIO;
  else if (strcmp(err, "SHORT") == 0 && fault_kind == C_WRITE) fault_short = 1;
  else if (strcmp(err, "KILL") == 0) fault_kill = 1;
  else goto bad;
  return;
bad:
  fprintf(stderr, "faultshim: bad TALVEN_FAULT=%s\n", setting);
  _exit(99);
}

/* Counts a call of `kind`; returns 1 when this one is to fail. */
static int count_call(int kind, const char *detail) {
  unsigned long k = __atomic_add_fetch(&counts[kind], 1, __ATOMIC_SEQ_CST);
  log_line("%s %lu %s", kind_names[kind], k, detail);
  if (kind != fault_kind || k != fault_n) return 0;
  log_line("FAULT %s %lu %s", kind_names[kind], k,
           fault_short ? "SHORT" : fault_kill ? "KILL" : strerror(fault_errno));
  if (fault_kill) kill(getpid(), SIGKILL);
  return 1;
}

static void log_mode_fd(const char *what, int fd) {
  struct stat st;
  char path[4096];
  if (log_fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    log_line("mode %s %s %o", what, fd_path(fd, path, sizeof path), st.st_mode & 07777);
}

static int is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

/* ---- write ------------------------------------------------------------- */

/* Decides a write of `len` bytes to `fd`: -1 to fail it, otherwise the
 * number of bytes to pass on. */
static ssize_t write_decision(int fd, size_t len) {
  if (!is_regular(fd)) return (ssize_t)len;
  char path[4096];
  int hit = count_call(C_WRITE, fd_path(fd, path, sizeof path));
  if (fail_next_write) {
    fail_next_write = 0;
    errno = ENOSPC;
    return -1;
  }
  if (!hit) return (ssize_t)len;
  if (fault_short && len > 1) {
    fail_next_write = 1;
    return (ssize_t)(len / 2);
  }
  errno = fault_short ? ENOSPC : fault_errno;
  return -1;
}

ssize_t write(int fd, const void *buf, size_t len) {
  REAL(write, write_fn);
  ssize_t n = write_decision(fd, len);
  if (n < 0) return -1;
  return real_write(fd, buf, (size_t)n);
}

ssize_t writev(int fd, const struct iovec *iov, int cnt) {
  REAL(writev, writev_fn);
  size_t len = 0;
  for (int i = 0; i < cnt; i++) len += iov[i].iov_len;
  ssize_t n = write_decision(fd, len);
  if (n < 0) return -1;
  if ((size_t)n == len) return real_writev(fd, iov, cnt);
  REAL(write, write_fn);
  /* A short write: pass on the leading bytes of the first buffer only. */
  size_t first = (size_t)n < iov[0].iov_len ? (size_t)n : iov[0].iov_len;
  return real_write(fd, iov[0].iov_base, first);
}

ssize_t pwrite(int fd, const void *buf, size_t len, off_t off) {
  REAL(pwrite, pwrite_fn);
  ssize_t n = write_decision(fd, len);
  if (n < 0) return -1;
  return real_pwrite(fd, buf, (size_t)n, off);
}

ssize_t pwrite64(int fd, const void *buf, size_t len, off_t off) {
  REAL(pwrite64, pwrite_fn);
  ssize_t n = write_decision(fd, len);
  if (n < 0) return -1;
  return real_pwrite64(fd, buf, (size_t)n, off);
}

/* ---- fsync ------------------------------------------------------------- */

static int fsync_hit(int fd) {
  char path[4096];
  if (!count_call(C_FSYNC, fd_path(fd, path, sizeof path))) return 0;
  errno = fault_errno;
  return 1;
}

int fsync(int fd) {
  REAL(fsync, fd_fn);
  return fsync_hit(fd) ? -1 : real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync, fd_fn);
  return fsync_hit(fd) ? -1 : real_fdatasync(fd);
}

/* ---- rename ------------------------------------------------------------ */

static int rename_hit(int od, const char *old, int nd, const char *new_) {
  struct stat st;
  char oldbuf[4200], newbuf[4200];
  old = at_path(od, old, oldbuf, sizeof oldbuf);
  new_ = at_path(nd, new_, newbuf, sizeof newbuf);
  if (log_fd >= 0 && lstat(old, &st) == 0 && S_ISREG(st.st_mode))
    log_line("mode rename %s %o", old, st.st_mode & 07777);
  char detail[8400];
  snprintf(detail, sizeof detail, "%s %s", old, new_);
  if (!count_call(C_RENAME, detail)) return 0;
  errno = fault_errno;
  return 1;
}

int rename(const char *old, const char *new_) {
  REAL(rename, rename_fn);
  return rename_hit(AT_FDCWD, old, AT_FDCWD, new_) ? -1 : real_rename(old, new_);
}

int renameat(int od, const char *old, int nd, const char *new_) {
  REAL(renameat, renameat_fn);
  return rename_hit(od, old, nd, new_) ? -1 : real_renameat(od, old, nd, new_);
}

int renameat2(int od, const char *old, int nd, const char *new_, unsigned flags) {
  REAL(renameat2, renameat2_fn);
  return rename_hit(od, old, nd, new_) ? -1 : real_renameat2(od, old, nd, new_, flags);
}

/* ---- open -------------------------------------------------------------- */

static int open_hit(const char *path) {
  if (!count_call(C_OPEN, path)) return 0;
  errno = fault_errno;
  return 1;
}

static int after_open(int fd, int flags) {
  if (fd >= 0 && (flags & O_CREAT)) log_mode_fd("create", fd);
  return fd;
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

#define OPEN_WRAPPER(name)                                   \
  int name(const char *path, int flags, ...) {               \
    va_list ap;                                              \
    va_start(ap, flags);                                     \
    mode_t mode = mode_arg(flags, ap);                       \
    va_end(ap);                                              \
    REAL(name, open_fn);                                     \
    if (open_hit(path)) return -1;                           \
    return after_open(real_##name(path, flags, mode), flags); \
  }

#define OPENAT_WRAPPER(name)                                      \
  int name(int dir, const char *path, int flags, ...) {           \
    va_list ap;                                                   \
    va_start(ap, flags);                                          \
    mode_t mode = mode_arg(flags, ap);                            \
    va_end(ap);                                                   \
    REAL(name, openat_fn);                                        \
    char full[4200];                                              \
    if (open_hit(at_path(dir, path, full, sizeof full))) return -1; \
    return after_open(real_##name(dir, path, flags, mode), flags); \
  }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

/* The fortified entry points the compiler may call instead. */
int __open_2(const char *path, int flags) {
  REAL(__open_2, open2_fn);
  return open_hit(path) ? -1 : after_open(real___open_2(path, flags), flags);
}

int __open64_2(const char *path, int flags) {
  REAL(__open64_2, open2_fn);
  return open_hit(path) ? -1 : after_open(real___open64_2(path, flags), flags);
}

int __openat_2(int dir, const char *path, int flags) {
  REAL(__openat_2, openat2_fn);
  char full[4200];
  if (open_hit(at_path(dir, path, full, sizeof full))) return -1;
  return after_open(real___openat_2(dir, path, flags), flags);
}

int creat(const char *path, mode_t mode) {
  REAL(open, open_fn);
  if (open_hit(path)) return -1;
  return after_open(real_open(path, O_CREAT | O_WRONLY | O_TRUNC, mode), O_CREAT);
}

int mkstemp(char *tmpl) {
  REAL(mkstemp, mkstemp_fn);
  if (open_hit(tmpl)) return -1;
  return after_open(real_mkstemp(tmpl), O_CREAT);
}

int mkostemp(char *tmpl, int flags) {
  REAL(mkostemp, mkostemp_fn);
  if (open_hit(tmpl)) return -1;
  return after_open(real_mkostemp(tmpl, flags), O_CREAT);
}

/* ---- modes (observed, never failed) ------------------------------------ */

int fchmod(int fd, mode_t mode) {
  REAL(fchmod, fchmod_fn);
  int r = real_fchmod(fd, mode);
  if (r == 0) log_mode_fd("chmod", fd);
  return r;
}
