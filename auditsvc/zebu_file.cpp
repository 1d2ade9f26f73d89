// The file writer: each record is appended whole to the element's primary
// log file as every writer of audit logs appends (auditfile/audit_append.h):
// holding the log's lock, right behind the last whole record, after cutting
// back what a writer that ended inside its write, or another program, left
// beyond it. A log removed or replaced (by a rewrite) is seen at each
// record, at the latest by the look after its write, and the record goes
// to the file now at the path; a log moved away is followed within a millisecond (the path
// is looked at again once a millisecond has passed since the last look, and
// while the writer waits for the lock): records written meanwhile are in
// the moved file. The wait for the lock ends at its bound: the record is
// refused and reported with the holder and what to do, and the
// application's call returns. A child, made by fork or otherwise, opens
// the log anew before its first record (zebu_forks.h). A file the writer makes gets mode
// 0660 whatever the umask: the users of elements that share a log through
// their group must all be able to append.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "auditsvc/zebu_forks.h"
#include "auditsvc/zebu_record.h"
#include "auditsvc/zebu_service.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEBU.file")

namespace {

// Reports to the platform's error callback: the open, the end of the file.
constexpr unsigned long kFileMessage = 72;
constexpr unsigned long kFileCode = 4;
constexpr unsigned long kSeverityWarning = 1;
constexpr unsigned long kSeverityError = 2;
constexpr mode_t kLogMode = 0660;
// How long a writer goes on without looking at the log's path.
constexpr int64_t kLookEvery = 1'000'000;
// Opens of the file at the path for one record, when it is removed or
// replaced under each.
constexpr int kOpens = 3;

// Reports to the platform's error callback, message 72 on the log file.
void Report(WYDYDTL* ctl, int reason, uint64_t position, unsigned long severity, int line, const char* function,
            const std::string& detail) {
  ctl->functions->error(kFileMessage, kFileCode, static_cast<unsigned long>(reason),
                        static_cast<unsigned long>(position), severity, static_cast<unsigned long>(line), function,
                        nullptr, "zebuils2", detail.c_str());
}

// Says once per process, as a warning, that ZEBU_LOCK_WAIT was refused.
void ReportLockWait(WYDYDTL* ctl) {
  static std::atomic<bool> said{false};
  const std::string& refused = auditLockWait().refused;
  if (!refused.empty() && !said.exchange(true)) Report(ctl, EINVAL, 0, kSeverityWarning, __LINE__, "LogOpen", refused);
}

// Says what settling the log's end cut back or left in place.
void ReportSettled(WYDYDTL* ctl, const std::string& path, const AuditSettled& settled) {
  for (const AuditIsland& island : settled.islands)
    Report(ctl, EBADMSG, island.at, kSeverityWarning, __LINE__, "LogWrite", path + " (" + auditIslandText(island) + ")");
  if (settled.cut != AuditWalk::kNone) {
    ZEB_FLOW("Cut back %llu bytes from %llu in %s", static_cast<unsigned long long>(settled.cutBytes),
             static_cast<unsigned long long>(settled.cutAt), path.c_str());
    Report(ctl, settled.cut == AuditWalk::kCut ? 0 : EBADMSG, settled.cutAt, kSeverityWarning, __LINE__, "LogWrite",
           path + " (" + auditCutText(settled) + ")");
  }
}

// Why an append failed, for the report: beside the path.
std::string Why(int error, const AuditAppender& appender) {
  switch (error) {
    case EBADMSG:
      return std::string(" (") + kAuditNotALogText + ")";
    case EAGAIN:
      return std::string(" (") + kAuditChangedText + ")";
    case EPERM:
      return " (" + appender.refusal() + ")";
    default:
      return "";
  }
}

// Opens the log for appending (and reading its record headers), making it
// when it is missing. A FIFO without a reader cannot hang the element
// (non-blocking).
int OpenLog(const char* path) {
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path, kFlags | O_CREAT | O_EXCL, kLogMode);
    if (fd >= 0) {
      if (fchmod(fd, kLogMode) != 0) ZEB_FLOW("Cannot set the mode of %s", path);
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path, kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;  // gone again: made anew
  }
  // A link to nowhere at the path: the file is made where it points.
  return open(path, kFlags | O_CREAT, kLogMode);
}

}  // namespace

zebuInlineServiceFile::~zebuInlineServiceFile() { closeLog(); }

bool zebuInlineServiceFile::LogOpen(WYDYDTL* ctl) {
  if (!config_) return false;
  ReportLockWait(ctl);
  const char* path = config_->getConstLogFile();
  int fd = OpenLog(path);
  int error = fd < 0 ? errno : 0;
  struct stat st {};
  if (fd >= 0) {
    // Only a regular file takes records: not a FIFO, not a device.
    if (fstat(fd, &st) != 0)
      error = errno;
    else if (!S_ISREG(st.st_mode))
      error = EINVAL;
    if (error != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    ZEB_FLOW("Error opening Log File: %s\n", path);
    Report(ctl, error, 0, kSeverityError, __LINE__, "LogOpen", path);
    return false;
  }
  ZEB_FLOW("Log File opened: %s\n", path);
  followed_ = zebuFollowAcrossForks(fd);
  fd_ = fd;
  forks_ = zebuForkGeneration();
  opener_ = getpid();
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  lookedAt_ = auditMonotonicNanos();
  appender_.reset();
  return true;
}

bool zebuInlineServiceFile::stillAtPath() {
  const int64_t now = auditMonotonicNanos();
  if (now - lookedAt_ < kLookEvery) return true;
  // While the file is open its inode is not reused: the same identity at
  // the path is the same, still linked file.
  struct stat named;
  if (stat(path_.c_str(), &named) != 0 || named.st_dev != device_ || named.st_ino != inode_) return false;
  lookedAt_ = now;
  return true;
}

int zebuInlineServiceFile::appendOnce(WYDYDTL* ctl, const unsigned char* data, size_t n) {
  AuditFileHold hold(lock_, fd_, AuditFileLock::kExclusive, path_.c_str());
  if (!hold.held()) {
    if (hold.error() == ESTALE) return ESTALE;
    ZEB_FLOW("Error writing to Log File.");
    const std::string why = hold.error() == ETIMEDOUT ? " (" + lock_.refusal() + ")" : "";
    Report(ctl, hold.error(), 0, kSeverityError, __LINE__, "LogWrite", path_ + why);
    return hold.error();
  }
  if (!stillAtPath()) return ESTALE;
  const int error = appender_.append(fd_, data, n, [&](const AuditSettled& settled) {
    ReportSettled(ctl, path_, settled);
  });
  if (error != 0 && error != ESTALE) {  // ESTALE: removed or replaced, written again to the file at the path
    ZEB_FLOW("Error writing to Log File.");
    Report(ctl, error, appender_.end().end != UINT64_MAX ? appender_.end().end : 0, kSeverityError, __LINE__,
           "LogWrite", path_ + Why(error, appender_));
  }
  return error;
}

bool zebuInlineServiceFile::LogWrite(WYDYDTL* ctl, zebuLogRecord& record) {
  if (inherited()) forgetLog();  // a child: an open file of its own
  if (fd_ < 0 && !LogOpen(ctl)) return false;
  for (int opens = 1;; ++opens) {
    const int error = appendOnce(ctl, record.writeBuffer(), record.totalLength());
    if (error != ESTALE) return error == 0;
    if (opens == kOpens) break;
    // A log removed or moved away, or replaced by a rewrite, is left to its
    // new owner: the record goes to the file now at the path.
    LogClose(ctl);
    if (!LogOpen(ctl)) return false;
  }
  Report(ctl, ESTALE, 0, kSeverityError, __LINE__, "LogWrite",
         path_ + " (the log was removed, moved or replaced at each of three tries: the next record tries again)");
  return false;
}

bool zebuInlineServiceFile::LogClose(WYDYDTL*) {
  if (inherited()) forgetLog();
  if (fd_ < 0) return true;
  appender_.leaveHint(fd_);
  const bool closed = closeLog();
  if (!closed) ZEB_FLOW("Error closing Log File.");
  return closed;
}

bool zebuInlineServiceFile::closeLog() {
  if (fd_ < 0) return true;
  if (followed_) zebuLetGoAcrossForks(fd_);
  const int rc = close(fd_);
  fd_ = -1;
  return rc == 0;
}

bool zebuInlineServiceFile::inherited() const {
  // A child made without fork's handlers (_Fork, clone) shows only in its
  // process id: it shares the parent's open file, its offset and its lock.
  return fd_ >= 0 && (forks_ != zebuForkGeneration() || opener_ != getpid());
}

void zebuInlineServiceFile::forgetLog() {
  // The fork handler closed this child's copy of a followed descriptor;
  // any other copy is closed here, and the followed slot freed where no
  // handler ran. Closing a copy lets no lock go (the log's lock belongs to
  // the open file, which the parent keeps open): the parent's lock and file
  // are its own.
  const bool closedByHandler = followed_ && forks_ != zebuForkGeneration();
  if (!closedByHandler) {
    if (followed_) zebuLetGoAcrossForks(fd_);
    close(fd_);
  }
  lock_.forget();
  appender_.reset();
  fd_ = -1;
}
