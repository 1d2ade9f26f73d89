// The end of an audit log file: its hint, and the walk and cut that settle it.
#include "auditfile/audit_log_end.h"

#include <errno.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>

#include "auditfile/audit_cut_back.h"

namespace {

constexpr char kHintName[] = "user.zebu.end";

// The hint's value: two 64-bit words in the writer's byte order.
struct HintValue {
  uint64_t lastStart;
  uint64_t end;
};
static_assert(sizeof(HintValue) == 16);

// A walk from its own end that goes further than this reads the hint first.
constexpr uint64_t kWalkWithoutHint = 64 * 1024;

// Whether this system's writers have written the file: their hint is there,
// whatever it names.
bool BearsHint(int fd) { return fgetxattr(fd, kHintName, nullptr, 0) >= 0; }

// The best boundary at or below limit to walk from: this writer's own end
// where it still is one, the hint where it is one and lies further on (read
// only when the own end is missing or far behind, and unless noHint), else
// the file's start. *hinted tells whether the hint was taken.
AuditEnd WalkStart(AuditRecordReader& reader, int fd, uint64_t size, const AuditEnd& own, uint64_t limit,
                   bool noHint, bool* hinted) {
  AuditEnd from;  // the file's start
  const bool ownHolds = own.end <= limit && auditIsBoundary(reader, own, size);
  if (ownHolds) from = own;
  AuditEnd hint;
  *hinted = !noHint && (!ownHolds || limit - from.end > kWalkWithoutHint) &&
            auditReadEndHint(reader, fd, size, &hint) && hint.end > from.end && hint.end <= limit;
  if (*hinted) from = hint;
  return from;
}

// Walks from the best boundary to limit. A hint is taken on trust as far
// as the record it names: one left stale, or set by another program, may
// name a record inside another record's message. So what the walk from a
// hint finds to cut, or to skip, is found again from a boundary this writer
// is sure of (its own end, or the file's start) before anything is cut or
// said.
AuditWalk WalkFromBest(AuditRecordReader& reader, int fd, uint64_t size, const AuditEnd& own, uint64_t limit,
                       AuditEnd* from) {
  bool hinted = false;
  *from = WalkStart(reader, fd, size, own, limit, false, &hinted);
  AuditWalk walk = auditWalkRecords(reader, from->end, limit);
  if (!hinted || walk.error != 0 || (walk.tail == AuditWalk::kNone && walk.islands.empty())) return walk;
  *from = WalkStart(reader, fd, size, own, limit, true, &hinted);
  return auditWalkRecords(reader, from->end, limit);
}

// The bytes of the file just before end, as far back as a header's length.
bool TailBefore(AuditRecordReader& reader, uint64_t end, uint64_t size, AuditTail* tail) {
  tail->length = size_t(std::min<uint64_t>(end, LOG_HDR_SIZE));
  if (tail->length == 0) return true;
  const unsigned char* raw = reader.at(end - tail->length, tail->length, size);
  if (raw == nullptr) return false;
  std::memcpy(tail->bytes, raw, tail->length);
  return true;
}

}  // namespace

const char kAuditNotALogText[] =
    "the file does not begin with an audit record, so it is no audit log: nothing is written to it; move it aside, "
    "or name another log";
const char kAuditChangedText[] =
    "the log changed under each of three writes of this record (cut, filled or appended to without the log's lock): "
    "the record is refused; leave the log to its writers while they write";

bool auditIsBoundary(AuditRecordReader& reader, const AuditEnd& end, uint64_t size) {
  if (end.end > size) return false;
  if (end.lastStart == UINT64_MAX) return end.end == 0;
  if (end.lastStart >= end.end) return false;
  const unsigned char* raw = reader.at(end.lastStart, LOG_HDR_SIZE, size);
  LOGHDR hdr;
  return raw != nullptr && logHeaderOf(raw, &hdr) && end.lastStart + logRecordLength(hdr) == end.end;
}

bool auditReadEndHint(AuditRecordReader& reader, int fd, uint64_t size, AuditEnd* hint) {
  HintValue value;
  if (fgetxattr(fd, kHintName, &value, sizeof value) != ssize_t(sizeof value)) return false;
  const AuditEnd read = {value.lastStart, value.end};
  if (!auditIsBoundary(reader, read, size)) return false;
  *hint = read;
  return true;
}

void auditWriteEndHint(int fd, const AuditEnd& end) {
  const HintValue value = {end.lastStart, end.end};
  fsetxattr(fd, kHintName, &value, sizeof value, 0);
}

AuditSettled auditSettleEnd(int fd, uint64_t size, const AuditEnd& own) {
  AuditSettled settled;
  AuditRecordReader reader(fd);
  AuditEnd from;
  AuditWalk walk = WalkFromBest(reader, fd, size, own, size, &from);
  if (walk.error != 0) {
    settled.error = walk.error;
    return settled;
  }
  const bool atStart = from.end == 0 && walk.end == 0;
  bool beginsWithNoRecord = atStart && walk.tail == AuditWalk::kNotRecords;
  // A log that this system's writers wrote (this one appended to it, or
  // their hint is there), cut inside its first type word: its first record
  // cut short.
  if (beginsWithNoRecord && size < 4 && (own.end != UINT64_MAX || BearsHint(fd))) {
    const unsigned char* raw = reader.at(0, size_t(size), size);
    if (raw != nullptr && logTypeWordPrefix(raw, size_t(size))) {
      walk.tail = AuditWalk::kCut;
      beginsWithNoRecord = false;
    }
  }
  if (beginsWithNoRecord || (from.end == 0 && !walk.islands.empty() && walk.islands.front().at == 0)) {
    settled.error = EBADMSG;
    return settled;
  }
  settled.islands = walk.islands;
  settled.end = {walk.lastStart != UINT64_MAX ? walk.lastStart : from.lastStart, walk.end};
  // Zero bytes at the end (blanked by a writer that could not cut) stay.
  settled.next = walk.tail == AuditWalk::kBlank ? size : walk.end;
  if (!TailBefore(reader, settled.next, size, &settled.tail)) {
    settled.error = reader.error() != 0 ? reader.error() : ESTALE;
    return settled;
  }
  if (walk.tail == AuditWalk::kCut || walk.tail == AuditWalk::kNotRecords) {
    settled.cut = walk.tail;
    settled.cutAt = walk.end;
    settled.cutBytes = size - walk.end;
    settled.error = auditCutBack(fd, walk.end, &settled.blanked);
    if (settled.blanked != 0) {
      settled.next = walk.end + settled.blanked;
      AuditRecordReader blank(fd);  // the reader holds the bytes as they were
      if (!TailBefore(blank, settled.next, settled.next, &settled.tail))
        settled.error = blank.error() != 0 ? blank.error() : ESTALE;
    }
  }
  return settled;
}

bool auditReaches(int fd, uint64_t at, uint64_t size, const AuditEnd& own, AuditSettled* settled) {
  AuditRecordReader reader(fd);
  AuditEnd from;
  const AuditWalk walk = WalkFromBest(reader, fd, size, own, at, &from);
  settled->error = walk.error;
  settled->islands = walk.islands;
  settled->end = {walk.lastStart != UINT64_MAX ? walk.lastStart : from.lastStart, walk.end};
  if (walk.error == 0 && !TailBefore(reader, walk.end, size, &settled->tail))
    settled->error = reader.error() != 0 ? reader.error() : ESTALE;
  // Zero bytes right before at (blanked) lie between records.
  if (walk.error != 0 || (walk.tail != AuditWalk::kNone && walk.tail != AuditWalk::kBlank)) {
    settled->cut = walk.tail;
    settled->cutAt = walk.end;
    settled->cutBytes = at - walk.end;
    return false;
  }
  return settled->error == 0;
}

std::string auditByteCount(uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

// What lies behind the last whole record, and where: "a record cut short at
// offset X (N bytes)"; the verb agrees with it.
std::string Seen(const AuditSettled& settled, const char* one, const char* many) {
  const bool record = settled.cut == AuditWalk::kCut;
  return std::string(record ? "a record cut short" : "bytes that are no audit record") + " at offset " +
         std::to_string(settled.cutAt) + " (" + auditByteCount(settled.cutBytes) + ") " + (record ? one : many);
}

}  // namespace

std::string auditCutText(const AuditSettled& settled) {
  const std::string why = settled.cut == AuditWalk::kCut
                              ? ": its writer ended inside its write, so it was never acknowledged"
                              : ": they followed the last whole record";
  if (settled.blanked != 0)
    return Seen(settled, "was blanked", "were blanked") + why +
           "; turned into zero bytes in place, which readers skip, since no process could be made for the cut";
  return Seen(settled, "was cut back", "were cut back") + why;
}

std::string auditIslandText(const AuditIsland& island) {
  return auditByteCount(island.bytes) + " at offset " + std::to_string(island.at) +
         (island.bytes == 1 ? " is" : " are") + " no audit record: left in place between records, and readers skip them";
}

std::string auditUncutText(const AuditSettled& settled, bool appendOnly, bool again) {
  if (again)
    return "the record is refused: as before, the bytes at offset " + std::to_string(settled.cutAt) +
           " behind the last whole record could not be cut back";
  const std::string file = appendOnly ? "the file has the append-only attribute ('a' in lsattr)"
                                      : "the file refused the cut (" + std::string(strerror(EPERM)) + ")";
  return Seen(settled, "could not be cut back: ", "could not be cut back: ") + file +
         ", and a record written behind " + (settled.cut == AuditWalk::kCut ? "it" : "them") +
         " could not be read, so records are refused while " + (settled.cut == AuditWalk::kCut ? "it lies" : "they lie") +
         " there: " + (appendOnly ? "remove the attribute (chattr -a on the log)" : "let the file be cut");
}

bool auditAppendOnly(int fd) {
  int flags = 0;
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}
