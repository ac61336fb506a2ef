// pexa-flush-trace: a test-only library, preloaded into a program, that records what reaches the
// disk for sure under a folder: every name created, renamed, linked or removed there, every
// flush of a folder, and every flush of a file with the file's whole content at that moment
// (what the disk holds of it from then on, however it was written, mmap included). A test
// replays only flushed names and contents onto a copy taken before, which is what a power cut
// right after the program's answer leaves on a strict file system. Never shipped or installed.
//
// PEXA_FLUSH_LOG names the log (appended to, one record a line, tab-separated):
//   C ino path         a new file          R ino from to   a rename     L ino from to   a link
//   U path             a removed name      K path          a new folder X path          a removed folder
//   D path             a folder flushed    F ino path hex  a file flushed, with its content
// PEXA_FLUSH_ROOT: only paths below it are recorded.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int log_fd = -1;
static char root[PATH_MAX];
static size_t root_len;

static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_open)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned);
static int (*real_link)(const char*, const char*);
static int (*real_linkat)(int, const char*, int, const char*, int);
static int (*real_unlink)(const char*);
static int (*real_unlinkat)(int, const char*, int);
static int (*real_mkdir)(const char*, mode_t);
static int (*real_mkdirat)(int, const char*, mode_t);
static int (*real_rmdir)(const char*);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

__attribute__((constructor)) static void start(void) {
  real_write = dlsym(RTLD_NEXT, "write");
  real_open = dlsym(RTLD_NEXT, "open");
  real_openat = dlsym(RTLD_NEXT, "openat");
  real_rename = dlsym(RTLD_NEXT, "rename");
  real_renameat = dlsym(RTLD_NEXT, "renameat");
  real_renameat2 = dlsym(RTLD_NEXT, "renameat2");
  real_link = dlsym(RTLD_NEXT, "link");
  real_linkat = dlsym(RTLD_NEXT, "linkat");
  real_unlink = dlsym(RTLD_NEXT, "unlink");
  real_unlinkat = dlsym(RTLD_NEXT, "unlinkat");
  real_mkdir = dlsym(RTLD_NEXT, "mkdir");
  real_mkdirat = dlsym(RTLD_NEXT, "mkdirat");
  real_rmdir = dlsym(RTLD_NEXT, "rmdir");
  real_fsync = dlsym(RTLD_NEXT, "fsync");
  real_fdatasync = dlsym(RTLD_NEXT, "fdatasync");
  const char* log = getenv("PEXA_FLUSH_LOG");
  const char* under = getenv("PEXA_FLUSH_ROOT");
  if (!log || !under || strlen(under) >= sizeof root) return;
  strcpy(root, under);
  root_len = strlen(root);
  log_fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// The absolute form of `path` taken relative to `dirfd`.
static int absolute(int dirfd, const char* path, char* out) {
  if (!path) return 0;
  if (path[0] == '/') return snprintf(out, PATH_MAX, "%s", path) < PATH_MAX;
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) return 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, base, sizeof base - 1);
    if (n < 0) return 0;
    base[n] = 0;
  }
  return snprintf(out, PATH_MAX, "%s/%s", base, path) < PATH_MAX;
}

static int below_root(const char* path) {
  return log_fd >= 0 && strncmp(path, root, root_len) == 0 && (path[root_len] == '/' || path[root_len] == 0);
}

static void record(const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = real_write(log_fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= (size_t)w;
  }
}

static void recordf(const char* format, ...) {
  char line[3 * PATH_MAX + 64];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0 && (size_t)n < sizeof line) record(line, (size_t)n);
}

static unsigned long inode_of(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 ? (unsigned long)st.st_ino : 0;
}

static int exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

static void opened(int fd, const char* path, int existed) {
  if (fd < 0 || existed || !below_root(path)) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) recordf("C\t%lu\t%s\n", (unsigned long)st.st_ino, path);
}

// The mode argument that an open which may create a file carries after its flags.
#define TAKE_MODE(mode, flags)               \
  mode_t mode = 0;                           \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {   \
    va_list args;                            \
    va_start(args, flags);                   \
    mode = va_arg(args, mode_t);             \
    va_end(args);                            \
  }

int openat(int dirfd, const char* path, int flags, ...) {
  TAKE_MODE(mode, flags);
  char full[PATH_MAX];
  const int watch = (flags & O_CREAT) && absolute(dirfd, path, full);
  const int existed = watch ? exists(full) : 1;
  const int fd = real_openat(dirfd, path, flags, mode);
  if (watch) opened(fd, full, existed);
  return fd;
}
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int open(const char* path, int flags, ...) {
  TAKE_MODE(mode, flags);
  return openat(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

static void moved(char kind, int from_dir, const char* from, int to_dir, const char* to, int rc,
                  unsigned long ino) {
  char a[PATH_MAX], b[PATH_MAX];
  if (rc != 0 || !absolute(from_dir, from, a) || !absolute(to_dir, to, b)) return;
  if (below_root(a) || below_root(b)) recordf("%c\t%lu\t%s\t%s\n", kind, ino, a, b);
}

static unsigned long inode_at(int dirfd, const char* path) {
  char full[PATH_MAX];
  return absolute(dirfd, path, full) ? inode_of(full) : 0;
}

int rename(const char* from, const char* to) {
  const unsigned long ino = inode_at(AT_FDCWD, from);
  const int rc = real_rename(from, to);
  moved('R', AT_FDCWD, from, AT_FDCWD, to, rc, ino);
  return rc;
}
int renameat(int fd1, const char* from, int fd2, const char* to) {
  const unsigned long ino = inode_at(fd1, from);
  const int rc = real_renameat(fd1, from, fd2, to);
  moved('R', fd1, from, fd2, to, rc, ino);
  return rc;
}
int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  const unsigned long ino = inode_at(fd1, from);
  const int rc = real_renameat2(fd1, from, fd2, to, flags);
  moved('R', fd1, from, fd2, to, rc, ino);
  return rc;
}
int link(const char* from, const char* to) {
  const int rc = real_link(from, to);
  moved('L', AT_FDCWD, from, AT_FDCWD, to, rc, inode_at(AT_FDCWD, to));
  return rc;
}
int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
  const int rc = real_linkat(fd1, from, fd2, to, flags);
  moved('L', fd1, from, fd2, to, rc, inode_at(fd2, to));
  return rc;
}

static void named(char kind, int dirfd, const char* path, int rc) {
  char full[PATH_MAX];
  if (rc == 0 && absolute(dirfd, path, full) && below_root(full)) recordf("%c\t%s\n", kind, full);
}

int unlink(const char* path) {
  const int rc = real_unlink(path);
  named('U', AT_FDCWD, path, rc);
  return rc;
}
int unlinkat(int dirfd, const char* path, int flags) {
  const int rc = real_unlinkat(dirfd, path, flags);
  named((flags & AT_REMOVEDIR) ? 'X' : 'U', dirfd, path, rc);
  return rc;
}
int mkdir(const char* path, mode_t mode) {
  const int rc = real_mkdir(path, mode);
  named('K', AT_FDCWD, path, rc);
  return rc;
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  const int rc = real_mkdirat(dirfd, path, mode);
  named('K', dirfd, path, rc);
  return rc;
}
int rmdir(const char* path) {
  const int rc = real_rmdir(path);
  named('X', AT_FDCWD, path, rc);
  return rc;
}

// The first `size` bytes of the file open as `fd`, as hexadecimal digits into `out`; answers how
// many digits were written.
static size_t as_hex(int fd, char* out, size_t size) {
  static const char digits[] = "0123456789abcdef";
  unsigned char buffer[65536];
  size_t at = 0;
  while (at < size) {
    ssize_t got = pread(fd, buffer, sizeof buffer, (off_t)at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      out[2 * at] = digits[buffer[i] >> 4];
      out[2 * at + 1] = digits[buffer[i] & 15];
      ++at;
    }
  }
  return 2 * at;
}

// After a successful flush: the folder, or the file with what it holds now.
static void flushed(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return;
  path[n] = 0;
  if (!below_root(path)) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    recordf("D\t%s\n", path);
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  const size_t size = (size_t)st.st_size;
  const size_t head = strlen(path) + 48;
  char* line = malloc(head + 2 * size + 2);
  if (!line) return;
  const size_t used = (size_t)snprintf(line, head, "F\t%lu\t%s\t", (unsigned long)st.st_ino, path);
  size_t end = used + as_hex(fd, line + used, size);
  if (end < used + 2 * size) {
    // A descriptor opened for writing only: read the file by its name instead.
    const int again = real_open(path, O_RDONLY | O_CLOEXEC);
    end = used + (again >= 0 ? as_hex(again, line + used, size) : 0);
    if (again >= 0) close(again);
  }
  line[end] = '\n';
  record(line, end + 1);
  free(line);
}
int fsync(int fd) {
  const int rc = real_fsync(fd);
  if (rc == 0) flushed(fd);
  return rc;
}
int fdatasync(int fd) {
  const int rc = real_fdatasync(fd);
  if (rc == 0) flushed(fd);
  return rc;
}
