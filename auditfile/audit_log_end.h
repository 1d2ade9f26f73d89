// The end of an audit log file: what writers acknowledged, and what may be
// cut back.
//
// Every writer keeps one rule: holding the log's lock, it appends its
// records right behind the last whole record, after cutting back whatever
// lies beyond it, and it keeps a record only where it landed right there.
// So the records that writers acknowledged lie whole and back to back up to
// the end of the last of them, and what may lie beyond it was never
// acknowledged: a record cut short by a writer that ended inside its write,
// or bytes that another program appended without the lock. A writer finds
// that end by walking the record headers (audit_record_walk.h) from a
// boundary it is sure of to the end of the file, and cuts back only what
// follows the last whole record when no whole record follows it; it says
// what it cut, where and how much. Bytes that are no record but lie before a
// whole record (another program's, in a log that an earlier version wrote)
// are left in place and said; readers skip them.
//
// The boundary a writer is sure of: where its own last append ended in this
// file; or the end hint that writers leave in the file's extended attribute
// "user.zebu.end" (the start and end of the last record they wrote, looked
// at against the record it names, so that a stale or foreign one is not
// taken); or else the file's first byte. A file whose first bytes are no
// record is no audit log, and nothing is cut or written there whatever its
// size; a file that begins with a record cut short holds no whole record,
// and is cut back to nothing (with fewer bytes than a type word, only in a
// file that this system's writers wrote).
#ifndef ZEB_AUDITFILE_AUDIT_LOG_END_H_
#define ZEB_AUDITFILE_AUDIT_LOG_END_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "auditfile/audit_record_walk.h"

// A record boundary: the end of the record that starts at lastStart
// (UINT64_MAX: no record; end is then the start of the file's records).
struct AuditEnd {
  uint64_t lastStart = UINT64_MAX;
  uint64_t end = 0;
};

// The bytes just before a boundary, as far back as a header's length: what
// a writer compares after its write to see that nothing changed behind it.
struct AuditTail {
  unsigned char bytes[LOG_HDR_SIZE];
  size_t length = 0;
};

// Whether end is a record boundary of the file of size bytes read through
// reader: the record at lastStart is one and ends there.
bool auditIsBoundary(AuditRecordReader& reader, const AuditEnd& end, uint64_t size);

// The hint of the file open as fd (read through reader), whose size is
// size, when it names a record boundary there; false when there is none,
// the file system keeps none, or it names none.
bool auditReadEndHint(AuditRecordReader& reader, int fd, uint64_t size, AuditEnd* hint);

// Leaves the hint (best effort: a file system without extended attributes,
// or a writer without the right, leaves none).
void auditWriteEndHint(int fd, const AuditEnd& end);

struct AuditSettled {
  // 0; EBADMSG: the file is no audit log; ESTALE: cut meanwhile; EPERM:
  // the file refuses cuts; else a read's or a cut's.
  int error = 0;
  AuditEnd end;                      // the last whole record
  uint64_t next = 0;                 // where the next record goes: end.end, or after zero bytes
  AuditTail tail;                    // the bytes just before next
  std::vector<AuditIsland> islands;  // bytes that are no record, left in place before whole records
  AuditWalk::Tail cut = AuditWalk::kNone;  // what lies behind the last whole record, to be cut back
  uint64_t cutAt = 0, cutBytes = 0;
  uint64_t blanked = 0;  // bytes blanked in place of the cut (no process could be made for it)
};

// Under the exclusive lock, on the file open as fd whose size is size:
// makes it end on a record boundary, cutting back what the walk from the
// best boundary known (own: this writer's last end in this file, taken
// only where it still is a boundary; end UINT64_MAX when it has none) finds
// after the last whole record, or blanking it when no process could be
// made for the cut; zero bytes at the end are left, and the next record
// goes behind them. ESTALE when another program cut the file shorter than
// the walk saw it meanwhile: nothing was cut, look again. EPERM (the file
// refuses cuts): cut, cutAt and cutBytes say what is left.
AuditSettled auditSettleEnd(int fd, uint64_t size, const AuditEnd& own);

// Under the exclusive lock: whether offset `at` of the file of size bytes
// is a record boundary that a walk from the best boundary known reaches
// (own as for auditSettleEnd, taken only at or below at), also across zero
// bytes. When it is not, *settled holds the last boundary below it and what
// lies from there to at.
bool auditReaches(int fd, uint64_t at, uint64_t size, const AuditEnd& own, AuditSettled* settled);

// "1 byte", "N bytes".
std::string auditByteCount(uint64_t bytes);
// What was cut or blanked (settled.cut not kNone) or skipped, said for an
// operator.
std::string auditCutText(const AuditSettled& settled);
std::string auditIslandText(const AuditIsland& island);
// What lies behind the last whole record (settled.cut not kNone) that a
// file which refuses cuts keeps; again: said before, so said briefly.
std::string auditUncutText(const AuditSettled& settled, bool appendOnly, bool again);
// Whether the file open as fd has the append-only attribute.
bool auditAppendOnly(int fd);
// Why a file that is no audit log gets nothing.
extern const char kAuditNotALogText[];
// Why a record is refused when the log changed under each of its writes.
extern const char kAuditChangedText[];

#endif  // ZEB_AUDITFILE_AUDIT_LOG_END_H_
