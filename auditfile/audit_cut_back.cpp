// The cut that never lengthens a file: ftruncate in a child that shares
// this process's memory (clone with CLONE_VM | CLONE_VFORK: this thread
// waits while it runs) and whose file-size limit lies just below the
// offset. The child sends no SIGCHLD and is waited for with __WCLONE, so an
// application that reaps every child it is told of never sees it. Without
// a child, the bytes are blanked instead when the caller asks for it.
#include "auditfile/audit_cut_back.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Cut {
  int fd;
  uint64_t to;
  int error;  // the child's result, written before it ends
};

// Runs in the child, on a stack of its own inside this process's memory:
// system calls only. SIGXFSZ, which a refused cut raises, is blocked, stays
// pending and goes with the child.
__attribute__((no_sanitize("address", "thread", "undefined"))) int CutInChild(void* argument) {
  Cut* cut = static_cast<Cut*>(argument);
  unsigned long xfsz = 1UL << (SIGXFSZ - 1);
  struct rlimit limit;
  if (syscall(SYS_rt_sigprocmask, SIG_BLOCK, &xfsz, nullptr, sizeof xfsz) != 0 ||
      syscall(SYS_prlimit64, 0, RLIMIT_FSIZE, nullptr, &limit) != 0) {
    cut->error = ECHILD;
    syscall(SYS_exit, 0);
  }
  limit.rlim_cur = rlim_t(cut->to - 1);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) limit.rlim_cur = limit.rlim_max;
  if (syscall(SYS_prlimit64, 0, RLIMIT_FSIZE, &limit, nullptr) != 0) {
    cut->error = ECHILD;
    syscall(SYS_exit, 0);
  }
  // Through the C library, so that a test's shim sees the cut.
  int rc;
  do {
    rc = ftruncate(cut->fd, static_cast<off_t>(cut->to));
  } while (rc != 0 && errno == EINTR);
  cut->error = rc == 0 ? 0 : errno;
  syscall(SYS_exit, 0);
  return 0;
}

int Ftruncate(int fd, uint64_t to) {
  int rc;
  do {
    rc = ftruncate(fd, static_cast<off_t>(to));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Turns the bytes from `to` to the file's end into zero bytes, keeping its
// size: 0 with *blanked set, ESTALE when the file holds no more than `to`,
// or the error.
int Blank(int fd, uint64_t to, uint64_t* blanked) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (uint64_t(st.st_size) <= to) return ESTALE;
  const uint64_t bytes = uint64_t(st.st_size) - to;
  int rc;
  do {
    rc = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(to), off_t(bytes));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno;
  *blanked = bytes;
  return 0;
}

}  // namespace

int auditCutBack(int fd, uint64_t to, uint64_t* blanked) {
  if (blanked != nullptr) *blanked = 0;
  if (to == 0) return Ftruncate(fd, 0);  // never longer
  const int saved = errno;
  alignas(16) static thread_local unsigned char stack[16 * 1024];
  Cut cut = {fd, to, ECHILD};
  const pid_t child = clone(CutInChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK, &cut);
  int error = child < 0 ? ECHILD : 0;  // the task limit, or no memory
  if (child < 0 && blanked != nullptr) error = Blank(fd, to, blanked);
  if (child > 0) {
    int status;
    while (waitpid(child, &status, __WCLONE) < 0 && errno == EINTR) {
    }
    error = cut.error;  // the child has ended: CLONE_VFORK waited for it
  }
  errno = saved;
  return error == EFBIG ? ESTALE : error;
}
