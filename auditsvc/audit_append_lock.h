// The lock that orders every change to an audit log file. Each append of a
// record holds it exclusively, so that a record reaches the file whole
// before anyone else writes or looks at the file's end; a reader that finds
// a record cut at the end of the file waits for it shared and reads again,
// and a rewrite of the file holds it exclusively while it takes the bytes
// appended since it read and renames its copy over the file.
//
// It is an open-file-description lock (F_OFD_SETLKW) on the whole file: it
// belongs to the open file, not to the process, so threads and processes
// that open the file each take it in turn, and closing another descriptor of
// the same file does not drop it. A shared lock needs a descriptor open for
// reading, an exclusive one a descriptor open for writing.
#ifndef ZEB_AUDITSVC_AUDIT_APPEND_LOCK_H_
#define ZEB_AUDITSVC_AUDIT_APPEND_LOCK_H_

#include <errno.h>
#include <fcntl.h>

class AuditAppendLock {
 public:
  enum Kind { kShared, kExclusive };

  // Waits for the lock on the file open as fd (signals do not end the wait).
  // held() tells whether it was taken; error() gives errno when not.
  explicit AuditAppendLock(int fd, Kind kind = kExclusive) : fd_(fd) {
    struct flock lock = WholeFile(kind == kShared ? F_RDLCK : F_WRLCK);
    int rc;
    do {
      rc = fcntl(fd_, F_OFD_SETLKW, &lock);
    } while (rc != 0 && errno == EINTR);
    error_ = rc == 0 ? 0 : errno;
  }

  // Takes the exclusive lock only when nobody holds a conflicting one; it
  // then stays with fd's open file until that is closed.
  static bool TryExclusive(int fd) {
    struct flock lock = WholeFile(F_WRLCK);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }

  ~AuditAppendLock() {
    if (!held()) return;
    struct flock lock = WholeFile(F_UNLCK);
    fcntl(fd_, F_OFD_SETLK, &lock);
  }

  AuditAppendLock(const AuditAppendLock&) = delete;
  AuditAppendLock& operator=(const AuditAppendLock&) = delete;

  bool held() const { return error_ == 0; }
  int error() const { return error_; }

 private:
  static struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
    return lock;
  }

  int fd_;
  int error_ = 0;
};

#endif  // ZEB_AUDITSVC_AUDIT_APPEND_LOCK_H_
