// The audit log file's lock: flock with a bounded wait, and its holder.
#include "auditfile/audit_file_lock.h"

#include <errno.h>
#include <sched.h>
#include <sys/file.h>
#include <time.h>

#include "foundation/process/zeb_flock_holder.h"
#include "platform/jol/stopped_process.h"

int64_t auditMonotonicNanos() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {

// Tries before the first nap: a writer holds the lock for a few system
// calls, so a waiter that yields the processor a few times mostly has it
// without sleeping. More tries bought no records where this was measured:
// with eight writers on one log, 16 tries cost about a third more processor
// time per record than 4, at the same rate (bench/auditplugin's rows for 8
// processes). The naps stay short: a waiter that slept long while others
// took the lock in turn would wait for seconds behind writers that came
// after it (bench/auditplugin's longest wait for 8 and 16 processes).
constexpr int kYields = 4;
constexpr int64_t kFirstNap = 50'000, kLongestNap = 1'000'000;
// How many processes that keep an ended holder's open file are named.
constexpr size_t kKeepersNamed = 4;

void NapUntil(int64_t deadline, int64_t nap) {
  nap = std::min(nap, deadline - auditMonotonicNanos());
  if (nap <= 0) return;
  struct timespec pause = {time_t(nap / 1'000'000'000), long(nap % 1'000'000'000)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool Busy(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EACCES; }

int Flock(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// A wait for the lock on the file open as fd: each try, and (path not
// null) the look between naps that ends the wait with ESTALE once path no
// longer names the file.
struct Wait {
  int fd;
  int operation;
  const char* path;
  dev_t device;
  ino_t inode;
};

int TryLock(void* context) {
  const Wait* wait = static_cast<const Wait*>(context);
  return Flock(wait->fd, wait->operation);
}

int LookAtPath(void* context) {
  const Wait* wait = static_cast<const Wait*>(context);
  struct stat named;
  if (stat(wait->path, &named) != 0) return errno == ENOENT ? ESTALE : 0;
  return named.st_dev == wait->device && named.st_ino == wait->inode ? 0 : ESTALE;
}

}  // namespace

int auditTryUntil(int64_t deadline, int (*attempt)(void*), void* context, int (*looked)(void*)) {
  int64_t nap = kFirstNap;
  for (int tries = 0;; ++tries) {
    const int error = attempt(context);
    if (error == 0) return 0;
    if (error == EINTR) continue;
    if (!Busy(error)) return error;
    if (auditMonotonicNanos() >= deadline) return ETIMEDOUT;
    if (tries < kYields) {
      sched_yield();
      continue;
    }
    if (looked != nullptr) {
      if (const int seen = looked(context); seen != 0) return seen;
    }
    NapUntil(deadline, nap);
    nap = std::min(nap * 2, kLongestNap);
  }
}

AuditHolder auditLockHolder(const struct stat& st, bool exclusive) {
  AuditHolder holder;
  holder.named = FlockHolder(st, exclusive);
  if (holder.named > 0 && !IdentityOf(holder.named, &holder.process)) holder.process = ProcessIdentity{};
  return holder;
}

std::string auditHolderText(const AuditHolder& holder) {
  if (holder.named <= 0)
    return "held by a process that this host does not name (on another host or in another container)";
  const std::string pid = std::to_string(holder.named);
  const std::string process = "process " + pid;
  if (holder.process.pid == 0) {
    std::string keepers;
    for (pid_t keeper : holder.keepers) keepers += (keepers.empty() ? "" : ", ") + std::to_string(keeper);
    if (keepers.empty())
      return "held by " + process + ", which has ended: a process that it made keeps its open file, and with it "
             "the lock; end that process";
    return "held by " + process + ", which has ended: its open file, and with it the lock, lives on in " +
           (holder.keepers.size() == 1 ? "process " : "processes ") + keepers + ", made by it; end " +
           (holder.keepers.size() == 1 ? "it" : "them");
  }
  // The look is judged only while the pid is still the holder's.
  const jol::ProcessLook look = jol::LookAtProcess(holder.named);
  if (look.Stopped() && IdentityRuns(holder.process) == 1)
    return "held by " + process + ", which " + jol::StoppedText(look) + ": " + jol::ContinueAdvice(look) +
           (look.tracer == 0 && !look.frozen ? ", or end it" : "");
  return "held by " + process + ", which is not letting it go: end it if it hangs";
}

int AuditFileLock::take(int fd, Kind kind, const char* path) {
  give();
  const int operation = kind == kExclusive ? LOCK_EX : LOCK_SH;
  int error = Flock(fd, operation | LOCK_NB);
  if (Busy(error)) error = wait(fd, operation, path);
  if (error != 0) return error;
  fd_ = fd;
  stuck_ = false;
  return 0;
}

int AuditFileLock::wait(int fd, int operation, const char* path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  const bool exclusive = operation == LOCK_EX;
  const bool sameFile = stuck_ && st.st_dev == stuckFile_.st_dev && st.st_ino == stuckFile_.st_ino;
  Wait wait = {fd, operation | LOCK_NB, path, st.st_dev, st.st_ino};
  if (sameFile && auditLockHolder(st, !exclusive) == holder_) {
    // Refused at once, unless the log has moved on: then its new file is
    // the one to write.
    return path != nullptr && LookAtPath(&wait) != 0 ? ESTALE : ETIMEDOUT;
  }
  const int error =
      auditTryUntil(auditMonotonicNanos() + bound_, TryLock, &wait, path != nullptr ? LookAtPath : nullptr);
  if (error == ETIMEDOUT) {
    holder_ = auditLockHolder(st, !exclusive);
    if (holder_.named > 0 && holder_.process.pid == 0) holder_.keepers = FlockKeepers(st, kKeepersNamed);
    stuck_ = true;
    stuckFile_ = st;
  }
  return error;
}

void AuditFileLock::give() {
  if (fd_ < 0) return;
  Flock(fd_, LOCK_UN);
  fd_ = -1;
}

std::string AuditFileLock::refusal() const {
  return "the log's lock is " + auditHolderText(holder_) +
         "; it held the lock past the bound (ZEBU_LOCK_WAIT): this writer is refused at once until it lets go";
}

bool AuditFileLock::TryExclusive(int fd) { return Flock(fd, LOCK_EX | LOCK_NB) == 0; }
