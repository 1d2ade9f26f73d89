// Appending whole records to an audit log file, the one way every writer
// does it (the audit plug-ins, zebualu's commands): holding the file's lock
// exclusively (audit_file_lock.h), the writer settles the file's end
// (audit_log_end.h) and writes its records at that end with pwrite, at
// that offset and nowhere else, so that nothing another program appended
// meanwhile ends up between records. A write cut short goes on from where
// it stopped, still holding the lock, so no one else writes in between,
// unless another program cut the file below that point meanwhile; one that
// fails cuts its own part back, and the records are refused: they were
// never acknowledged. After every 64 KiB it appends, and as it closes the
// file, the writer leaves the end as the file's hint for other writers.
#ifndef ZEB_AUDITFILE_AUDIT_APPEND_H_
#define ZEB_AUDITFILE_AUDIT_APPEND_H_

#include <cstddef>
#include <cstdint>

#include "auditfile/audit_log_end.h"

class AuditAppender {
 public:
  // Forgets the file's end: another file is open.
  void reset() {
    own_ = AuditEnd{UINT64_MAX, UINT64_MAX};
    unhinted_ = 0;
  }

  // Under the exclusive lock, on the file open as fd (read and write,
  // without O_APPEND) whose size is size: settles its end, then writes the
  // n bytes of whole records at data there, all of them or none. 0 or the
  // error: EBADMSG for a file that is no audit log, ESTALE for one that
  // another program cut while a write was cut short, a read's or a cut's
  // error, or the write's (ENOSPC for a write of nothing). *settled tells
  // what settling cut back or left in place.
  int append(int fd, uint64_t size, const unsigned char* data, size_t n, AuditSettled* settled);
  // Settles the end alone (an open for appending): as append.
  int settle(int fd, uint64_t size, AuditSettled* settled);
  // Under the exclusive lock, after the file was emptied.
  void emptied(int fd);
  // Leaves the end as the file's hint now (the file is closing).
  void leaveHint(int fd) const;

  // Where this writer knows the file's records end (end UINT64_MAX: not
  // known).
  const AuditEnd& end() const { return own_; }

 private:
  AuditEnd own_{UINT64_MAX, UINT64_MAX};
  uint64_t unhinted_ = 0;  // bytes appended since the last hint this writer left
};

#endif  // ZEB_AUDITFILE_AUDIT_APPEND_H_
