// Appending whole records to an audit log file, the one way every writer
// does it (the audit plug-ins, zebualu's commands). Holding the file's lock
// exclusively (audit_file_lock.h), a writer looks at the file's size and
// settles its end (audit_log_end.h) unless the size is where its own last
// append ended, then writes its records with one write on a descriptor
// opened with O_APPEND, so that the kernel puts them at the file's end and
// never beyond it. Where they landed it asks the kernel: the file position
// of its own open file after the write. Settling, acknowledging and cutting
// rest on that offset, never on bytes that another writer's record of the
// same shape could match. Another program may cut, fill or remove the file
// between the look and the write, so the writer also reads the bytes
// around the end it knew (the last bytes of the record before, the first of
// its own) and looks at the file's links after the write. A record is kept
// only where it landed right behind the last whole record (or where a walk
// reaches it as a record); else it is cut back, with what lies before it
// since the last whole record, and written again once the end is settled.
// A write cut short is never finished behind bytes that changed: its part
// is cut back, and the records are written again or refused (they were
// never acknowledged). Where no process can be made for a cut, the bytes
// are blanked in place instead; where the file refuses cuts (the
// append-only attribute), bytes that are no record are left where readers
// skip them when a record written behind them reads whole, else records
// are refused, said once in full. After every 64 KiB it appends, and as it
// closes the file, the writer leaves the end as the file's hint for other
// writers.
#ifndef ZEB_AUDITFILE_AUDIT_APPEND_H_
#define ZEB_AUDITFILE_AUDIT_APPEND_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "auditfile/audit_log_end.h"

// Told what settling the end cut back or left in place, each time it did
// (error EBADMSG: the file is no audit log).
using AuditReport = std::function<void(const AuditSettled& settled)>;

class AuditAppender {
 public:
  // Forgets the file's end: another file is open.
  void reset() {
    own_ = AuditEnd{UINT64_MAX, UINT64_MAX};
    next_ = UINT64_MAX;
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
  // reach the file-size limit, ENOSPC for a write cut short otherwise, EPERM
  // when the file refuses a cut that the records need (refusal() says
  // why), or a read's, a cut's or the write's error. report (when given) is
  // told what was cut back, blanked or left in place.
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
  // Why the last append was refused with EPERM: in full the first time for
  // the bytes it could not cut, briefly after.
  const std::string& refusal() const { return refusal_; }

 private:
  // settle, for the n bytes of records at data (none: settling alone).
  int settleFor(int fd, uint64_t size, const unsigned char* data, size_t n, const AuditReport& report);
  // The cut that settling needs was refused (EPERM): leaves the bytes where
  // a record written behind them reads whole, else refuses.
  int uncut(int fd, uint64_t size, AuditSettled& settled, const unsigned char* data, size_t n,
            const AuditReport& report);
  // One write at the settled end: 0, EAGAIN (it landed elsewhere and was cut
  // back: try again) or the error.
  int writeOnce(int fd, const unsigned char* data, size_t n, const AuditReport& report);
  // The write landed at `at` rather than right behind the last record, or
  // what lay behind it changed: keeps it where a walk reaches it, else cuts
  // it back (EAGAIN: the next try settles the end first).
  int landedElsewhere(int fd, uint64_t at, const unsigned char* data, size_t n, const AuditReport& report);
  // Cuts back from `from` (at most to where this writer's own bytes end),
  // blanking where no process can be made for the cut; the next try settles
  // the end. EAGAIN, or the cut's error; *blanked as auditCutBack's.
  int cutOwn(int fd, uint64_t from, uint64_t* blanked);
  // The records of data now end the file at `at` + n.
  void appended(int fd, uint64_t at, const unsigned char* data, size_t n);

  AuditEnd own_{UINT64_MAX, UINT64_MAX};  // the last whole record, a boundary to walk from
  uint64_t next_ = UINT64_MAX;            // where this writer's next record goes: the end it knows
  AuditTail tail_;                        // the bytes just before next_
  uint64_t unhinted_ = 0;                 // bytes appended since the last hint this writer left
  uint64_t uncutAt_ = UINT64_MAX;         // where the bytes lie that a refused cut left, once said
  std::string refusal_;
};

#endif  // ZEB_AUDITFILE_AUDIT_APPEND_H_
