// The file writer: each record is appended whole to the element's primary
// log file under an OFD write lock on the file, the lock the audit-log
// utility takes when it rewrites a primary file. A failed append is cut
// back, so the file always ends on a record boundary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "auditsvc/audit_append_lock.h"
#include "auditsvc/zebu_record.h"
#include "auditsvc/zebu_service.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEBU.file")

namespace {

// Reports of the open to the platform's error callback.
constexpr unsigned long kOpenMessage = 72;
constexpr unsigned long kOpenCode = 4;
constexpr unsigned long kSeverityError = 2;

}  // namespace

zebuInlineServiceFile::~zebuInlineServiceFile() {
  if (fd_ >= 0) close(fd_);
}

bool zebuInlineServiceFile::LogOpen(WYDYDTL* ctl) {
  if (!config_) return false;
  const char* path = config_->getConstLogFile();
  // Non-blocking, so that a FIFO without a reader cannot hang the element.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0660);
  int error = fd < 0 ? errno : 0;
  struct stat st {};
  if (fd >= 0) {
    // Only a regular file takes records: not a FIFO, not a device.
    if (fstat(fd, &st) != 0) {
      error = errno;
    } else if (!S_ISREG(st.st_mode)) {
      error = EINVAL;
    }
    if (error != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    ZEB_FLOW("Error opening Log File: %s\n", path);
    ctl->functions->error(kOpenMessage, kOpenCode, static_cast<unsigned long>(error), 0,
                          kSeverityError, __LINE__, "LogOpen", nullptr, "zebuils2", path);
    return false;
  }
  ZEB_FLOW("Log File opened: %s\n", path);
  fd_ = fd;
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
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

bool zebuInlineServiceFile::appendLocked(const unsigned char* data, size_t length, off_t size) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd_, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Cut back what reached the file, so that it ends on a record.
      int saved = errno;
      if (done != 0 && ftruncate(fd_, size) != 0) ZEB_FLOW("Cannot cut back the log");
      errno = saved;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool zebuInlineServiceFile::LogWrite(WYDYDTL* ctl, zebuLogRecord& record) {
  if (fd_ < 0 && !LogOpen(ctl)) return false;
  // A file removed or renamed under us is left to its new owner: the
  // record goes to a file at the path.
  for (int attempt = 0;; ++attempt) {
    {
      AuditAppendLock lock(fd_);
      if (!lock.held()) return false;
      off_t size = 0;
      if (stillAtPath(&size)) {
        bool ok = appendLocked(record.writeBuffer(), record.totalLength(), size);
        if (!ok) ZEB_FLOW("Error writing to Log File.");
        return ok;
      }
    }
    if (attempt == 2) return false;
    close(fd_);
    fd_ = -1;
    if (!LogOpen(ctl)) return false;
  }
}

bool zebuInlineServiceFile::LogClose(WYDYDTL*) {
  if (fd_ < 0) return true;
  int rc = close(fd_);
  fd_ = -1;
  if (rc != 0) ZEB_FLOW("Error closing Log File.");
  return rc == 0;
}
