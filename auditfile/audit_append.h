// Appending whole records to an audit log file, the one way every writer
// does it (the audit plug-ins, zebualu's commands). Holding the file's lock
// exclusively (audit_file_lock.h), a writer that does not know the file's
// end settles it (audit_log_end.h), then writes its records with one write
// on a descriptor opened with O_APPEND, so that the kernel puts them at the
// file's end and never beyond it. Another program may cut, fill or remove
// the file at any time before the write, so the writer looks after it: it
// reads the bytes around the end it knew (the last bytes of the record
// before, the first of its own) and the file's links. A record is kept only
// where it landed right behind the last whole record; one that landed
// elsewhere is kept where a walk reaches it as a record, else it is cut
// back and written again once the end is settled. A write cut short is
// never finished: its part is cut back, and the records are refused (they
// were never acknowledged). After every 64 KiB it appends, and as it closes
// the file, the writer leaves the end as the file's hint for other writers.
#ifndef ZEB_AUDITFILE_AUDIT_APPEND_H_
#define ZEB_AUDITFILE_AUDIT_APPEND_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "auditfile/audit_log_end.h"

// Told what settling the end cut back or left in place, each time it did
// (error EBADMSG: the file is no audit log).
using AuditReport = std::function<void(const AuditSettled& settled)>;

class AuditAppender {
 public:
  // Forgets the file's end: another file is open.
  void reset() {
    own_ = AuditEnd{UINT64_MAX, UINT64_MAX};
    tail_.length = 0;
    unhinted_ = 0;
  }

  // Under the exclusive lock, on the file open as fd (read and write, with
  // O_APPEND): writes the n bytes of whole records at data right behind
  // its last whole record, all of them or none. 0 or the error: ESTALE when
  // the file was removed or replaced (before or while it was written: the
  // caller opens the path again and writes there), EBADMSG for a file that
  // is no audit log, EAGAIN when another program changed the file under each
  // of the tries, EFBIG when the records are too long for one write or
  // reach the file-size limit, ENOSPC for a write cut short otherwise, or a
  // read's, a cut's or the write's error. report (when given) is told what
  // was cut back or left in place.
  int append(int fd, const unsigned char* data, size_t n, const AuditReport& report);
  // Settles the end alone (an open for appending); size is the file's. 0,
  // EAGAIN when another program cut the file meanwhile, or as append.
  int settle(int fd, uint64_t size, const AuditReport& report);
  // Under the exclusive lock, after the file was emptied.
  void emptied(int fd);
  // Leaves the end as the file's hint now (the file is closing).
  void leaveHint(int fd) const;

  // Where this writer knows the file's records end (end UINT64_MAX: not
  // known).
  const AuditEnd& end() const { return own_; }

 private:
  // One write at the settled end: 0, EAGAIN (it landed elsewhere and was cut
  // back: try again) or the error.
  int writeOnce(int fd, const unsigned char* data, size_t n, const AuditReport& report);
  // The write landed at `at` rather than right behind the last record, or
  // what lay behind it changed: keeps it where a walk reaches it, else cuts
  // its own bytes back (EAGAIN: the next try settles the end first).
  int landedElsewhere(int fd, uint64_t at, const unsigned char* data, size_t n, const AuditReport& report);
  // The records of data now end the file at `at` + n.
  void appended(int fd, uint64_t at, const unsigned char* data, size_t n);

  AuditEnd own_{UINT64_MAX, UINT64_MAX};
  AuditTail tail_;         // the bytes just before own_.end
  uint64_t unhinted_ = 0;  // bytes appended since the last hint this writer left
};

#endif  // ZEB_AUDITFILE_AUDIT_APPEND_H_
