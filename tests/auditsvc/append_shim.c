// append_shim: a library loaded into an audit log's writer (LD_PRELOAD) that
// counts the writer's system calls on the log and holds the writer before or
// after one of them, so that a test can act on the log right there.
//
// The log is the path in APPEND_SHIM_LOG and every descriptor opened on it
// (open, dup, fcntl's F_DUPFD). The calls counted are those on the path or on
// such a descriptor, and vfork, fork and clone: a writer may do part of its
// work in a child, whose calls count too (the state below lives in a shared
// page, so a child's calls take the next numbers). Each call is passed on
// with dlsym(RTLD_NEXT).
//
// The test talks to the shim over the SOCK_SEQPACKET socket whose descriptor
// is APPEND_SHIM_FD. It sends, while the writer is idle:
//   "arm G K WHEN TRACE SHORT"  count the calls from the next one on as 1, 2,
//       ... (generation G); hold the writer before (WHEN "b") or after ("a")
//       call K (0: nowhere); TRACE 1 reports every call; SHORT >= 0 makes the
//       first write of more than SHORT bytes write only SHORT of them.
//   "disarm"                    stop counting.
//   "fork"                      the writer's next usleep() forks first: the
//       child reports "forked PID", stops itself (SIGSTOP) and, once
//       continued, goes on without this shim's counting, as a worker of a
//       pre-forking server goes on with its own records.
//   "fork keep"                 the same, but the child goes on counting in
//       the writer's place (the test holds the parent stopped meanwhile): a
//       writer that can be killed while its parent serves the next test.
//   "hold after write"          hold the writer again after its next write
//       (sent while it is held, before "go").
// The shim reports "call G K NAME PID" before every call when tracing, and
// "held G K b|a NAME PID" when it holds the writer; it then waits for "go".
// Control messages are read at the writer's next call of the shim's.
//
// Built without sanitizers: it runs before they are ready in the writer.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#define MAX_FDS 4096

// What the writer and its children share.
struct Shared {
  int socket;       // -1: no test listens
  unsigned gen;     // generation of the last arm
  int armed;        // counting
  unsigned count;   // calls counted since the arm
  unsigned holdAt;  // the call to hold the writer at; 0: none
  int holdAfter;    // 1: after that call, 0: before it
  int trace;        // report every call
  long shortAfter;  // >= 0: the next write longer than this is cut to it
  int forkAtSleep;  // the next usleep() forks: 1 a worker, 2 a writer in the parent's place
  int holdAfterWrite;  // hold the writer after its next write
};

static struct Shared* shared;
// The descriptors on the log: this process's own, as its descriptor table
// is (a child's closes, at its fork or after, leave its parent's alone).
static unsigned char logFd[MAX_FDS];
static char logPath[4096];

// The calls passed on: the next definition of each, looked up at load (or
// at the shim's first call, when the writer's start-up makes one before).
// clang-format off
#define SHIM_CALLS(X) \
  X(open) X(open64) X(openat) X(openat64) X(creat) X(creat64) X(close) X(flock) X(fcntl) X(fcntl64) X(fstat) \
  X(fstat64) X(stat) X(stat64) X(lstat) X(lstat64) X(fstatat) X(fstatat64) X(statx) X(write) X(writev) \
  X(pwrite) X(pwrite64) X(pwritev) X(pwritev64) X(pwritev2) X(lseek) X(lseek64) X(read) X(readv) X(pread) \
  X(pread64) X(preadv) X(preadv64) X(ftruncate) X(ftruncate64) X(truncate) X(truncate64) X(fgetxattr) \
  X(fsetxattr) X(getxattr) X(setxattr) X(lgetxattr) X(lsetxattr) X(fremovexattr) X(removexattr) X(fallocate) \
  X(fallocate64) X(posix_fallocate) X(posix_fallocate64) X(fsync) X(fdatasync) X(fchmod) X(fchown) X(rename) \
  X(renameat) X(renameat2) X(unlink) X(unlinkat) X(access) X(faccessat) X(dup) X(dup2) X(dup3) X(fork) \
  X(clone) X(usleep)
// clang-format on
#define DECLARE(name) static __typeof__(name)* real_##name;
SHIM_CALLS(DECLARE)
static pid_t (*real_vfork)(void);

static void Resolve(void) {
  static int resolved;
  if (resolved) return;
  resolved = 1;
#define LOOK_UP(name) real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name);
  SHIM_CALLS(LOOK_UP)
  LOOK_UP(vfork)
}

// The next definition of a call.
#define NEXT(name) (Resolve(), real_##name)

// A writer, or a fork of it, that the test left behind (the test ended by a
// time-out while the writer was stopped) ends with its parent.
static void EndWithParent(void) { prctl(PR_SET_PDEATHSIG, SIGKILL); }

__attribute__((constructor)) static void Load(void) {
  Resolve();
  EndWithParent();
  void* page = mmap(NULL, sizeof(struct Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  shared = (struct Shared*)page;
  shared->socket = -1;
  shared->shortAfter = -1;
  const char* path = getenv("APPEND_SHIM_LOG");
  const char* socket = getenv("APPEND_SHIM_FD");
  if (path == NULL || socket == NULL || strlen(path) >= sizeof logPath) return;
  strcpy(logPath, path);
  shared->socket = atoi(socket);
}

static int Active(void) { return shared != NULL && shared->socket >= 0; }

static int IsLogFd(int fd) { return Active() && fd >= 0 && fd < MAX_FDS && logFd[fd]; }

static void MarkFd(int fd, int on) {
  if (Active() && fd >= 0 && fd < MAX_FDS) logFd[fd] = (unsigned char)on;
}

static int IsLogPath(const char* path) {
  if (!Active() || path == NULL) return 0;
  if (path[0] == '/') return strcmp(path, logPath) == 0;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == NULL) return 0;
  size_t n = strlen(cwd);
  return strncmp(logPath, cwd, n) == 0 && logPath[n] == '/' && strcmp(logPath + n + 1, path) == 0;
}

static int IsLogAt(int dirfd, const char* path) {
  return path != NULL && (path[0] == '/' || dirfd == AT_FDCWD) && IsLogPath(path);
}

static void Send(const char* text) {
  ssize_t rc;
  do {
    rc = send(shared->socket, text, strlen(text), MSG_NOSIGNAL);
  } while (rc < 0 && errno == EINTR);
}

static pid_t OwnPid(void) { return (pid_t)syscall(SYS_getpid); }

// Applies one of the test's messages.
static void Apply(const char* text) {
  unsigned gen, at;
  int trace;
  long cut;
  char when;
  if (sscanf(text, "arm %u %u %c %d %ld", &gen, &at, &when, &trace, &cut) == 5) {
    shared->gen = gen;
    shared->count = 0;
    shared->holdAt = at;
    shared->holdAfter = when == 'a';
    shared->trace = trace;
    shared->shortAfter = cut;
    shared->armed = 1;
  } else if (strcmp(text, "disarm") == 0) {
    shared->armed = 0;
    shared->holdAt = 0;
    shared->holdAfterWrite = 0;
    shared->shortAfter = -1;
  } else if (strcmp(text, "fork") == 0) {
    shared->forkAtSleep = 1;
  } else if (strcmp(text, "fork keep") == 0) {
    shared->forkAtSleep = 2;
  } else if (strcmp(text, "hold after write") == 0) {
    shared->holdAfterWrite = 1;
  }
}

// Applies the test's messages that wait, without waiting.
static void ReadControl(void) {
  char text[128];
  for (;;) {
    ssize_t n = recv(shared->socket, text, sizeof text - 1, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text[n] = '\0';
    Apply(text);
  }
}

// Holds the writer (this process: a child of the writer's holds itself)
// until the test says go, applying its other messages meanwhile.
static void Hold(unsigned k, int after, const char* name) {
  shared->holdAt = 0;  // once
  char text[160];
  snprintf(text, sizeof text, "held %u %u %c %s %d", shared->gen, k, after ? 'a' : 'b', name, (int)OwnPid());
  Send(text);
  for (;;) {
    ssize_t n = recv(shared->socket, text, sizeof text - 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text[n] = '\0';
    if (strcmp(text, "go") == 0) return;
    Apply(text);
  }
}

// Before a counted call: its number (0 when not counting). It is reported
// now when tracing, so that the reports come in the calls' order, a child's
// included.
static unsigned Before(const char* name) {
  if (!Active()) return 0;
  int saved = errno;
  ReadControl();
  unsigned k = 0;
  if (shared->armed) {
    k = __atomic_add_fetch(&shared->count, 1, __ATOMIC_SEQ_CST);
    if (shared->trace) {
      char text[160];
      snprintf(text, sizeof text, "call %u %u %s %d", shared->gen, k, name, (int)OwnPid());
      Send(text);
    }
    if (shared->holdAt == k && !shared->holdAfter) Hold(k, 0, name);
  }
  errno = saved;
  return k;
}

// After call k: holds the writer when asked.
static void After(unsigned k, const char* name) {
  if (k == 0 || shared->holdAt != k || !shared->holdAfter) return;
  int saved = errno;
  Hold(k, 1, name);
  errno = saved;
}

// After write k: holds the writer when asked, at this write or the next.
static void AfterWrite(unsigned k, const char* name) {
  if (k != 0 && shared->holdAfterWrite) {
    shared->holdAfterWrite = 0;
    int saved = errno;
    Hold(k, 1, name);
    errno = saved;
    return;
  }
  After(k, name);
}

// The length a write of n bytes is cut to.
static size_t Cut(unsigned k, size_t n) {
  if (k == 0 || shared->shortAfter < 0 || n <= (size_t)shared->shortAfter) return n;
  size_t cut = (size_t)shared->shortAfter;
  shared->shortAfter = -1;
  return cut;
}

// An iovec list cut to n bytes in all (into room, of at most 64 entries).
static int CutVector(const struct iovec* iov, int count, size_t n, struct iovec* room) {
  int used = 0;
  for (int i = 0; i < count && used < 64 && n > 0; ++i) {
    room[used] = iov[i];
    if (room[used].iov_len > n) room[used].iov_len = n;
    n -= room[used].iov_len;
    ++used;
  }
  return used;
}

static size_t VectorLength(const struct iovec* iov, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  return n;
}

// A call passed on, counted when it is on the log.
#define COUNTED(counted, name, call)            \
  do {                                          \
    unsigned k_ = (counted) ? Before(name) : 0; \
    __typeof__(call) rc_ = call;                \
    After(k_, name);                            \
    return rc_;                                 \
  } while (0)
#define ON_FD(fd, name, call) COUNTED(IsLogFd(fd), name, call)

// An open: counted on the log's path, whose descriptor is then the log's.
#define OPEN(counted, name, call)         \
  do {                                    \
    int on_ = (counted);                  \
    unsigned k_ = on_ ? Before(name) : 0; \
    int fd_ = call;                       \
    if (on_ && fd_ >= 0) MarkFd(fd_, 1);  \
    After(k_, name);                      \
    return fd_;                           \
  } while (0)

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  OPEN(IsLogPath(path), "open", NEXT(open)(path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  OPEN(IsLogPath(path), "open", NEXT(open64)(path, flags, mode));
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  OPEN(IsLogAt(dirfd, path), "openat", NEXT(openat)(dirfd, path, flags, mode));
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  OPEN(IsLogAt(dirfd, path), "openat", NEXT(openat64)(dirfd, path, flags, mode));
}
int creat(const char* path, mode_t mode) { OPEN(IsLogPath(path), "creat", NEXT(creat)(path, mode)); }
int creat64(const char* path, mode_t mode) { OPEN(IsLogPath(path), "creat", NEXT(creat64)(path, mode)); }

int close(int fd) {
  const int log = IsLogFd(fd);
  unsigned k = log ? Before("close") : 0;
  if (log) MarkFd(fd, 0);
  int rc = NEXT(close)(fd);
  After(k, "close");
  return rc;
}

int dup(int fd) {
  const int log = IsLogFd(fd);
  unsigned k = log ? Before("dup") : 0;
  int rc = NEXT(dup)(fd);
  if (log && rc >= 0) MarkFd(rc, 1);
  After(k, "dup");
  return rc;
}
int dup2(int fd, int to) {
  const int log = IsLogFd(fd);
  unsigned k = log || IsLogFd(to) ? Before("dup2") : 0;
  int rc = NEXT(dup2)(fd, to);
  if (rc >= 0) MarkFd(rc, log);
  After(k, "dup2");
  return rc;
}
int dup3(int fd, int to, int flags) {
  const int log = IsLogFd(fd);
  unsigned k = log || IsLogFd(to) ? Before("dup3") : 0;
  int rc = NEXT(dup3)(fd, to, flags);
  if (rc >= 0) MarkFd(rc, log);
  After(k, "dup3");
  return rc;
}

static int Fcntl(__typeof__(fcntl)* real, int fd, int command, void* argument) {
  const int log = IsLogFd(fd);
  unsigned k = log ? Before("fcntl") : 0;
  int rc = real(fd, command, argument);
  if (log && rc >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC)) MarkFd(rc, 1);
  After(k, "fcntl");
  return rc;
}
int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return Fcntl(NEXT(fcntl), fd, command, argument);
}
int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  return Fcntl(NEXT(fcntl64), fd, command, argument);
}

int flock(int fd, int operation) { ON_FD(fd, "flock", NEXT(flock)(fd, operation)); }

int fstat(int fd, struct stat* st) { ON_FD(fd, "fstat", NEXT(fstat)(fd, st)); }
int fstat64(int fd, struct stat64* st) { ON_FD(fd, "fstat", NEXT(fstat64)(fd, st)); }
int stat(const char* path, struct stat* st) { COUNTED(IsLogPath(path), "stat", NEXT(stat)(path, st)); }
int stat64(const char* path, struct stat64* st) { COUNTED(IsLogPath(path), "stat", NEXT(stat64)(path, st)); }
int lstat(const char* path, struct stat* st) { COUNTED(IsLogPath(path), "lstat", NEXT(lstat)(path, st)); }
int lstat64(const char* path, struct stat64* st) { COUNTED(IsLogPath(path), "lstat", NEXT(lstat64)(path, st)); }

// fstatat on a descriptor (an empty path) or on the log's path.
static int StatAtCounted(int dirfd, const char* path, int flags) {
  if (path != NULL && path[0] == '\0' && (flags & AT_EMPTY_PATH)) return IsLogFd(dirfd);
  return IsLogAt(dirfd, path);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  COUNTED(StatAtCounted(dirfd, path, flags), "fstatat", NEXT(fstatat)(dirfd, path, st, flags));
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  COUNTED(StatAtCounted(dirfd, path, flags), "fstatat", NEXT(fstatat64)(dirfd, path, st, flags));
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  COUNTED(StatAtCounted(dirfd, path, flags), "statx", NEXT(statx)(dirfd, path, flags, mask, st));
}

// A write, cut short when the test asked for it.
#define WRITE(name, call)                         \
  do {                                            \
    unsigned k_ = IsLogFd(fd) ? Before(name) : 0; \
    n = Cut(k_, n);                               \
    ssize_t rc_ = call;                           \
    AfterWrite(k_, name);                         \
    return rc_;                                   \
  } while (0)

ssize_t write(int fd, const void* data, size_t n) { WRITE("write", NEXT(write)(fd, data, n)); }
ssize_t pwrite(int fd, const void* data, size_t n, off_t at) { WRITE("pwrite", NEXT(pwrite)(fd, data, n, at)); }
ssize_t pwrite64(int fd, const void* data, size_t n, off64_t at) { WRITE("pwrite", NEXT(pwrite64)(fd, data, n, at)); }

// The vector writes: the list is cut when the write is (call writes list).
static const struct iovec* Shortened(const struct iovec* iov, int* count, unsigned k, struct iovec* room) {
  size_t n = VectorLength(iov, *count);
  size_t cut = Cut(k, n);
  if (cut == n) return iov;
  *count = CutVector(iov, *count, cut, room);
  return room;
}
#define VECTOR_WRITE(name, call)                                  \
  do {                                                            \
    unsigned k_ = IsLogFd(fd) ? Before(name) : 0;                 \
    struct iovec room_[64];                                       \
    const struct iovec* list = Shortened(iov, &count, k_, room_); \
    ssize_t rc_ = call;                                           \
    AfterWrite(k_, name);                                         \
    return rc_;                                                   \
  } while (0)

ssize_t writev(int fd, const struct iovec* iov, int count) { VECTOR_WRITE("writev", NEXT(writev)(fd, list, count)); }
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t at) {
  VECTOR_WRITE("pwritev", NEXT(pwritev)(fd, list, count, at));
}
ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t at) {
  VECTOR_WRITE("pwritev", NEXT(pwritev64)(fd, list, count, at));
}
ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t at, int flags) {
  VECTOR_WRITE("pwritev2", NEXT(pwritev2)(fd, list, count, at, flags));
}

off_t lseek(int fd, off_t at, int whence) { ON_FD(fd, "lseek", NEXT(lseek)(fd, at, whence)); }
off64_t lseek64(int fd, off64_t at, int whence) { ON_FD(fd, "lseek", NEXT(lseek64)(fd, at, whence)); }

ssize_t read(int fd, void* data, size_t n) { ON_FD(fd, "read", NEXT(read)(fd, data, n)); }
ssize_t readv(int fd, const struct iovec* iov, int count) { ON_FD(fd, "readv", NEXT(readv)(fd, iov, count)); }
ssize_t pread(int fd, void* data, size_t n, off_t at) { ON_FD(fd, "pread", NEXT(pread)(fd, data, n, at)); }
ssize_t pread64(int fd, void* data, size_t n, off64_t at) { ON_FD(fd, "pread", NEXT(pread64)(fd, data, n, at)); }
ssize_t preadv(int fd, const struct iovec* iov, int count, off_t at) {
  ON_FD(fd, "preadv", NEXT(preadv)(fd, iov, count, at));
}
ssize_t preadv64(int fd, const struct iovec* iov, int count, off64_t at) {
  ON_FD(fd, "preadv", NEXT(preadv64)(fd, iov, count, at));
}

int ftruncate(int fd, off_t to) { ON_FD(fd, "ftruncate", NEXT(ftruncate)(fd, to)); }
int ftruncate64(int fd, off64_t to) { ON_FD(fd, "ftruncate", NEXT(ftruncate64)(fd, to)); }
int truncate(const char* path, off_t to) { COUNTED(IsLogPath(path), "truncate", NEXT(truncate)(path, to)); }
int truncate64(const char* path, off64_t to) { COUNTED(IsLogPath(path), "truncate", NEXT(truncate64)(path, to)); }

ssize_t fgetxattr(int fd, const char* name, void* value, size_t n) {
  ON_FD(fd, "fgetxattr", NEXT(fgetxattr)(fd, name, value, n));
}
int fsetxattr(int fd, const char* name, const void* value, size_t n, int flags) {
  ON_FD(fd, "fsetxattr", NEXT(fsetxattr)(fd, name, value, n, flags));
}
int fremovexattr(int fd, const char* name) { ON_FD(fd, "fremovexattr", NEXT(fremovexattr)(fd, name)); }
ssize_t getxattr(const char* path, const char* name, void* value, size_t n) {
  COUNTED(IsLogPath(path), "getxattr", NEXT(getxattr)(path, name, value, n));
}
ssize_t lgetxattr(const char* path, const char* name, void* value, size_t n) {
  COUNTED(IsLogPath(path), "lgetxattr", NEXT(lgetxattr)(path, name, value, n));
}
int setxattr(const char* path, const char* name, const void* value, size_t n, int flags) {
  COUNTED(IsLogPath(path), "setxattr", NEXT(setxattr)(path, name, value, n, flags));
}
int lsetxattr(const char* path, const char* name, const void* value, size_t n, int flags) {
  COUNTED(IsLogPath(path), "lsetxattr", NEXT(lsetxattr)(path, name, value, n, flags));
}
int removexattr(const char* path, const char* name) {
  COUNTED(IsLogPath(path), "removexattr", NEXT(removexattr)(path, name));
}

int fallocate(int fd, int mode, off_t at, off_t n) { ON_FD(fd, "fallocate", NEXT(fallocate)(fd, mode, at, n)); }
int fallocate64(int fd, int mode, off64_t at, off64_t n) { ON_FD(fd, "fallocate", NEXT(fallocate64)(fd, mode, at, n)); }
int posix_fallocate(int fd, off_t at, off_t n) { ON_FD(fd, "posix_fallocate", NEXT(posix_fallocate)(fd, at, n)); }
int posix_fallocate64(int fd, off64_t at, off64_t n) {
  ON_FD(fd, "posix_fallocate", NEXT(posix_fallocate64)(fd, at, n));
}
int fsync(int fd) { ON_FD(fd, "fsync", NEXT(fsync)(fd)); }
int fdatasync(int fd) { ON_FD(fd, "fdatasync", NEXT(fdatasync)(fd)); }
int fchmod(int fd, mode_t mode) { ON_FD(fd, "fchmod", NEXT(fchmod)(fd, mode)); }
int fchown(int fd, uid_t owner, gid_t group) { ON_FD(fd, "fchown", NEXT(fchown)(fd, owner, group)); }

int rename(const char* from, const char* to) {
  COUNTED(IsLogPath(from) || IsLogPath(to), "rename", NEXT(rename)(from, to));
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  COUNTED(IsLogAt(fromDir, from) || IsLogAt(toDir, to), "renameat", NEXT(renameat)(fromDir, from, toDir, to));
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  COUNTED(IsLogAt(fromDir, from) || IsLogAt(toDir, to), "renameat2", NEXT(renameat2)(fromDir, from, toDir, to, flags));
}
int unlink(const char* path) { COUNTED(IsLogPath(path), "unlink", NEXT(unlink)(path)); }
int unlinkat(int dirfd, const char* path, int flags) {
  COUNTED(IsLogAt(dirfd, path), "unlinkat", NEXT(unlinkat)(dirfd, path, flags));
}
int access(const char* path, int mode) { COUNTED(IsLogPath(path), "access", NEXT(access)(path, mode)); }
int faccessat(int dirfd, const char* path, int mode, int flags) {
  COUNTED(IsLogAt(dirfd, path), "faccessat", NEXT(faccessat)(dirfd, path, mode, flags));
}

// A child made by the writer counts on: the state is shared.
pid_t fork(void) {
  unsigned k = Before("fork");
  pid_t rc = NEXT(fork)();
  if (rc != 0) After(k, "fork");
  return rc;
}

int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) {
  va_list args;
  va_start(args, argument);
  pid_t* parentTid = va_arg(args, pid_t*);
  void* tls = va_arg(args, void*);
  pid_t* childTid = va_arg(args, pid_t*);
  va_end(args);
  unsigned k = Before("clone");
  int rc = NEXT(clone)(function, stack, flags, argument, parentTid, tls, childTid);
  After(k, "clone");
  return rc;
}

// vfork's child runs on its parent's stack until it execs or ends, so the
// shim's vfork cannot return through a frame of its own: it counts the call
// (and holds the writer before it) in a helper, then jumps to the real one.
#if defined(__x86_64__)
__attribute__((visibility("hidden"))) void* AppendShimBeforeVfork(void) {
  Before("vfork");
  return (void*)NEXT(vfork);
}
__asm__(
    ".text\n"
    ".globl vfork\n"
    ".type vfork, @function\n"
    "vfork:\n"
    "  sub $8, %rsp\n"
    "  call AppendShimBeforeVfork\n"
    "  add $8, %rsp\n"
    "  jmp *%rax\n"
    ".size vfork, .-vfork\n");
#endif

// The writer's next sleep forks a worker, when the test asked for one.
int usleep(useconds_t micros) {
  if (Active()) {
    ReadControl();
    if (shared->forkAtSleep) {
      const int keep = shared->forkAtSleep == 2;
      shared->forkAtSleep = 0;
      pid_t pid = NEXT(fork)();
      if (pid == 0) {
        if (!keep) {
          // A worker counts nothing of its own: a private copy of the state.
          struct Shared* own = (struct Shared*)mmap(NULL, sizeof(struct Shared), PROT_READ | PROT_WRITE,
                                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          if (own != MAP_FAILED) {
            memcpy(own, shared, sizeof *own);
            shared = own;
          }
          shared->armed = 0;
          shared->holdAt = 0;
        }
        EndWithParent();
        char text[64];
        snprintf(text, sizeof text, "forked %d", (int)OwnPid());
        Send(text);
        if (!keep) shared->socket = -1;
        raise(SIGSTOP);
      }
    }
  }
  return NEXT(usleep)(micros);
}
