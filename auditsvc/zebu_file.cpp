// The file writer: each record is appended whole to the element's primary
// log file under the log's lock (audit_log_lock.h), the lock the audit-log
// utility takes when it appends to or rewrites a primary file. The lock's
// shared state says where the last appender left the records' end and in
// which file; an appender that finds it as it left it, nothing replaced
// since and its own look at the path recent, writes at once: one system
// call per record beside the check that the lock file is still whole.
// Otherwise (every few milliseconds, after a rewrite by the utility, after a
// holder died inside its append) it looks at the path and makes sure the
// file ends on a record boundary: the records since the last known boundary
// are walked and a partial record that a writer which ended inside its
// write left behind, or bytes behind the records that are no record, are
// cut back (audit_log_end.h). A failed append is cut back too, so the file
// always ends on a record boundary; a writer held up inside its record
// finishes it only into a file that still ends with its part. A lock file
// cut short, removed or replaced under the writer is opened again with the
// log. The wait for the lock ends at its bound (audit_log_lock.h): the
// record is refused and reported with the holder and what to do, and the
// application's call returns. A file the writer makes gets mode 0660
// whatever the umask: the users of elements that share a log through their
// group must all be able to append.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "auditsvc/audit_log_end.h"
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
// How long an appender goes on without looking at the path: a file moved,
// removed or changed by a program that does not take the log's lock is
// seen within this time.
constexpr int64_t kLookNanos = 4'000'000;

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
  const char* failed = path;
  if (fd >= 0) {
    // Only a regular file takes records: not a FIFO, not a device.
    if (fstat(fd, &st) != 0) {
      error = errno;
    } else if (!S_ISREG(st.st_mode)) {
      error = EINVAL;
    } else if (!lock_.open(path, fd, true) && errno != EREMOTE) {
      error = errno;
      failed = lock_.path().c_str();
    }
    if (error != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    ZEB_FLOW("Error opening Log File: %s\n", failed);
    Report(ctl, error, 0, kSeverityError, __LINE__, "LogOpen", failed);
    return false;
  }
  ZEB_FLOW("Log File opened: %s\n", path);
  fd_ = fd;
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  wholeEnd_ = 0;
  lookedAt_ = auditMonotonicNanos();
  generation_ = lock_.isOpen() ? lock_.shared()->generation : 0;
  return true;
}

bool zebuInlineServiceFile::stillAtPath(off_t* size) const {
  // One look at the path does: while the file is open its inode cannot
  // be reused, so the same identity there is the same, still linked file.
  struct stat named;
  if (stat(path_.c_str(), &named) != 0 || named.st_dev != device_ || named.st_ino != inode_) return false;
  *size = named.st_size;
  return true;
}

bool zebuInlineServiceFile::settleEnd(WYDYDTL* ctl, AuditLockShared* shared, uint64_t size, uint64_t known,
                                      uint64_t* end) {
  *end = size;
  if (size == known) return true;
  uint64_t cut = 0;
  const AuditLogEnd found = auditSettleLogEnd(fd_, known, size, &cut, auditWatchUntil(shared));
  const std::string at = std::to_string(found.at);
  if (found.state == AuditLogEnd::kWhole) {
    if (cut != 0) {
      ZEB_FLOW("Cut back %llu bytes from %s in %s", static_cast<unsigned long long>(cut), at.c_str(), path_.c_str());
      Report(ctl, found.error, found.at, kSeverityWarning, __LINE__, "LogWrite",
             path_ + (found.error == 0 ? " (a record cut short at offset " + at + " by a writer that ended inside it "
                                       : " (bytes at offset " + at + " that are no audit record ") +
                 "were cut back: " + std::to_string(cut) + " bytes)");
    }
    *end = found.at;
    return true;
  }
  // A file that does not begin with a record, or a failed read or cut:
  // nothing goes behind. A record still being written at the bound: the
  // next record looks again.
  ZEB_FLOW("Log File %s does not end on a record at %s", path_.c_str(), at.c_str());
  std::string why;
  if (found.state == AuditLogEnd::kNotRecords)
    why = " (the file does not begin with an audit record: move it aside, or give the element another log)";
  else if (found.state == AuditLogEnd::kBusy)
    why = " (another writer is still writing the record at offset " + at + ": the next record looks again)";
  Report(ctl, found.state == AuditLogEnd::kNotRecords ? EBADMSG : found.error, found.at, kSeverityError, __LINE__,
         "LogWrite", path_ + why);
  if (shared != nullptr && found.state != AuditLogEnd::kBusy) shared->forget();
  return false;
}

bool zebuInlineServiceFile::mustLook(const AuditAppendHold& hold) const {
  const AuditLockShared* shared = hold.shared();
  return shared == nullptr || shared->generation != generation_ ||
         !shared->describes(device_, inode_) || auditMonotonicNanos() - lookedAt_ >= kLookNanos;
}

bool zebuInlineServiceFile::LogWrite(WYDYDTL* ctl, zebuLogRecord& record) {
  if (fd_ < 0 && !LogOpen(ctl)) return false;
  // A file removed or renamed under us is left to its new owner: the
  // record goes to a file at the path.
  for (int attempt = 0;; ++attempt) {
    {
      AuditAppendHold hold(lock_, fd_);
      if (!hold.held() && hold.error() != ESTALE) {
        // Held past the bound: the lock (its file, else the log's own)
        // and its holder are named, and what to do.
        std::string lock = lock_.isOpen() ? lock_.path() : path_;
        if (hold.error() == ETIMEDOUT) lock += " (" + auditRefusalText(lock_) + ")";
        Report(ctl, hold.error(), 0, kSeverityError, __LINE__, "LogWrite", lock);
        return false;
      }
      AuditLockShared* shared = hold.shared();  // null: no lock file, a look each time
      uint64_t end = shared != nullptr ? shared->end : 0;
      bool here = hold.held();  // else the lock file was cut short or replaced: both are opened again
      if (here && mustLook(hold)) {
        off_t size = 0;
        here = stillAtPath(&size) && (shared == nullptr || lock_.stillAtPath());
        if (here) {
          lookedAt_ = auditMonotonicNanos();
          const uint64_t known = auditKnownEnd(shared, device_, inode_, wholeEnd_);
          if (!settleEnd(ctl, shared, static_cast<uint64_t>(size), known, &end)) return false;
        }
      }
      if (here) {
        const uint64_t length = record.totalLength();
        const AuditAppend appended = auditAppendRecords(fd_, record.writeBuffer(), length);
        if (appended.error != 0) {
          // A full disk or file-size limit among them: refused and said. A
          // part left in a file that others changed since is theirs to cut.
          ZEB_FLOW("Error writing to Log File.");
          std::string detail = path_;
          if (appended.error == ESTALE) {
            detail += " (this writer was held up inside the record at offset " + std::to_string(appended.began) +
                      ", and others have written the log since: the record is refused; leave the lock file alone "
                      "while the log is written)";
          } else if (shared != nullptr) {
            shared->forget();
          }
          Report(ctl, appended.error, appended.error == ESTALE ? appended.began : end, kSeverityError, __LINE__,
                 "LogWrite", detail);
          return false;
        }
        wholeEnd_ = end + length;
        if (shared != nullptr) {
          shared->appended(device_, inode_, wholeEnd_);
          generation_ = shared->generation;
        }
        return true;
      }
    }
    if (attempt == 2) {
      Report(ctl, ESTALE, 0, kSeverityError, __LINE__, "LogWrite",
             path_ + " (the log or its lock file changed at each of three tries: the next record tries again)");
      return false;
    }
    LogClose(ctl);
    if (!LogOpen(ctl)) return false;
  }
}

bool zebuInlineServiceFile::LogClose(WYDYDTL*) {
  lock_.close();
  if (fd_ < 0) return true;
  int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) ZEB_FLOW("Error closing Log File.");
  return rc == 0;
}
