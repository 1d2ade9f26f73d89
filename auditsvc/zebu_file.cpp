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
// write left behind is cut back (audit_log_end.h). A failed append is cut
// back too, so the file always ends on a record boundary. A lock file cut
// short, removed or replaced under the writer is opened again with the log.
// The wait for the lock ends at its bound (audit_log_lock.h): the record is
// refused and reported with the holder, and the application's call returns.
// A file the writer makes gets mode 0660 whatever the umask: the users of
// elements that share a log through their group must all be able to append.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    ctl->functions->error(kFileMessage, kFileCode, static_cast<unsigned long>(error), 0,
                          kSeverityError, __LINE__, "LogOpen", nullptr, "zebuils2", failed);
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
  if (found.state == AuditLogEnd::kWhole) {
    if (cut != 0) {
      ZEB_FLOW("Cut back %llu bytes of a record cut at %llu in %s", static_cast<unsigned long long>(cut),
               static_cast<unsigned long long>(found.at), path_.c_str());
      ctl->functions->error(kFileMessage, kFileCode, 0, static_cast<unsigned long>(found.at), kSeverityWarning,
                            __LINE__, "LogWrite", nullptr, "zebuils2", path_.c_str());
    }
    *end = found.at;
    return true;
  }
  // Bytes that are no record, or a failed read or cut: nothing goes behind.
  // A record still being written at the bound: the next record looks again.
  ZEB_FLOW("Log File %s does not end on a record at %llu", path_.c_str(), static_cast<unsigned long long>(found.at));
  ctl->functions->error(kFileMessage, kFileCode, static_cast<unsigned long>(found.error),
                        static_cast<unsigned long>(found.at), kSeverityError, __LINE__, "LogWrite", nullptr,
                        "zebuils2", path_.c_str());
  if (shared != nullptr && found.state != AuditLogEnd::kBusy) shared->forget();
  return false;
}

bool zebuInlineServiceFile::appendLocked(const unsigned char* data, size_t length, uint64_t size) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd_, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Cut back what reached the file, so that it ends on a record.
      int saved = n < 0 ? errno : ENOSPC;
      if (done != 0 && ftruncate(fd_, static_cast<off_t>(size)) != 0) ZEB_FLOW("Cannot cut back the log");
      errno = saved;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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
        // and its holder are named.
        std::string lock = lock_.isOpen() ? lock_.path() : path_;
        if (hold.error() == ETIMEDOUT) lock += " (" + auditHolderText(lock_.refusedBy()) + ")";
        ctl->functions->error(kFileMessage, kFileCode, static_cast<unsigned long>(hold.error()), 0,
                              kSeverityError, __LINE__, "LogWrite", nullptr, "zebuils2", lock.c_str());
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
        if (!appendLocked(record.writeBuffer(), length, end)) {
          // A full disk or file-size limit among them: refused and said.
          const int error = errno;
          ZEB_FLOW("Error writing to Log File.");
          if (shared != nullptr) shared->forget();
          ctl->functions->error(kFileMessage, kFileCode, static_cast<unsigned long>(error),
                                static_cast<unsigned long>(end), kSeverityError, __LINE__, "LogWrite", nullptr,
                                "zebuils2", path_.c_str());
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
      ctl->functions->error(kFileMessage, kFileCode, static_cast<unsigned long>(ESTALE), 0, kSeverityError,
                            __LINE__, "LogWrite", nullptr, "zebuils2", path_.c_str());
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
