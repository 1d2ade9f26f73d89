// The file writer: each record is appended whole to the element's primary
// log file as every writer of audit logs appends (auditfile/audit_append.h):
// holding the log's lock, at the end of the last whole record, after cutting
// back what a writer that ended inside its write, or another program, left
// beyond it. Before each append the writer looks that the log's path still
// names its open file: a log moved, removed or replaced is followed at once,
// and the record goes to the file now at the path. The wait for the lock ends
// at its bound: the record is refused and reported with the holder and what
// to do, and the application's call returns. A file the writer makes gets
// mode 0660 whatever the umask: the users of elements that share a log
// through their group must all be able to append.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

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

// Opens the log for appending (and reading its record headers), making it
// when it is missing. A FIFO without a reader cannot hang the element
// (non-blocking).
int OpenLog(const char* path) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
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

zebuInlineServiceFile::~zebuInlineServiceFile() {
  if (fd_ >= 0) close(fd_);
}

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
  fd_ = fd;
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  appender_.reset();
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
  // While the file is open its inode is not reused: the same identity at the
  // path is the same, still linked file.
  struct stat named;
  if (stat(path_.c_str(), &named) != 0 || named.st_dev != device_ || named.st_ino != inode_) return ESTALE;
  AuditSettled settled;
  const int error = appender_.append(fd_, uint64_t(named.st_size), data, n, &settled);
  ReportSettled(ctl, path_, settled);
  if (error != 0 && error != ESTALE) {  // ESTALE: cut under a write cut short, tried again
    ZEB_FLOW("Error writing to Log File.");
    const std::string why = error == EBADMSG ? std::string(" (") + kAuditNotALogText + ")" : "";
    Report(ctl, error, settled.end.end, kSeverityError, __LINE__, "LogWrite", path_ + why);
  }
  return error;
}

bool zebuInlineServiceFile::LogWrite(WYDYDTL* ctl, zebuLogRecord& record) {
  if (fd_ < 0 && !LogOpen(ctl)) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int error = appendOnce(ctl, record.writeBuffer(), record.totalLength());
    if (error != ESTALE) return error == 0;
    // A log removed or renamed under us is left to its new owner, and one
    // cut under a write cut short is settled anew: the record goes to the
    // file now at the path.
    LogClose(ctl);
    if (!LogOpen(ctl)) return false;
  }
  Report(ctl, ESTALE, 0, kSeverityError, __LINE__, "LogWrite",
         path_ + " (the log was replaced, or cut under a write, at each of three tries: the next record tries again)");
  return false;
}

bool zebuInlineServiceFile::LogClose(WYDYDTL*) {
  if (fd_ < 0) return true;
  appender_.leaveHint(fd_);
  int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) ZEB_FLOW("Error closing Log File.");
  return rc == 0;
}
