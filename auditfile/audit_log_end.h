// The end of an audit log file: what writers acknowledged, and what may be
// cut back.
//
// Every writer keeps one rule: holding the log's lock, it writes its records
// exactly at the end of the last whole record, after cutting back whatever
// lies beyond that end. So the records that writers acknowledged lie whole
// and back to back up to the end of the last of them, and what may lie
// beyond it was never acknowledged: a record cut short by a writer that
// ended inside its write, or bytes that another program appended without
// the lock. A writer finds that end by walking the record headers from a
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
// size; a file shorter than a header whose bytes begin a header holds a
// first record cut short, and is cut back to nothing (with fewer bytes than
// a type word, only in a file that this system's writers wrote).
#ifndef ZEB_AUDITFILE_AUDIT_LOG_END_H_
#define ZEB_AUDITFILE_AUDIT_LOG_END_H_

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

// The hint of the file open as fd (read through reader), whose size is
// size, when it names a record boundary there; false when there is none,
// the file system keeps none, or it names none.
bool auditReadEndHint(AuditRecordReader& reader, int fd, uint64_t size, AuditEnd* hint);
// Cuts the file open as fd back to its first `to` bytes. 0 or the error.
int auditCutBack(int fd, uint64_t to);

// Leaves the hint (best effort: a file system without extended attributes,
// or a writer without the right, leaves none).
void auditWriteEndHint(int fd, const AuditEnd& end);

struct AuditSettled {
  int error = 0;                     // 0; EBADMSG: the file is no audit log; else a read's or a cut's
  AuditEnd end;                      // where the next record goes
  std::vector<AuditIsland> islands;  // bytes that are no record, left in place before whole records
  AuditWalk::Tail cut = AuditWalk::kNone;  // what was cut back
  uint64_t cutAt = 0, cutBytes = 0;
};

// Under the exclusive lock, on the file open as fd whose size is size:
// makes it end on a record boundary, cutting back what the walk from the
// best boundary known (own: this writer's last end in this file, taken
// only where it still is a boundary; end UINT64_MAX when it has none) finds
// after the last whole record.
AuditSettled auditSettleEnd(int fd, uint64_t size, const AuditEnd& own);

// What was cut (settled.cut not kNone) or skipped, said for an operator.
std::string auditCutText(const AuditSettled& settled);
std::string auditIslandText(const AuditIsland& island);
// Why a file that is no audit log gets nothing.
extern const char kAuditNotALogText[];

#endif  // ZEB_AUDITFILE_AUDIT_LOG_END_H_
