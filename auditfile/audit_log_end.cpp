// The end of an audit log file: its hint, and the walk and cut that settle it.
#include "auditfile/audit_log_end.h"

#include <errno.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// Whether end is a record boundary of the file: the record at lastStart
// is one and ends there.
bool IsBoundary(AuditRecordReader& reader, const AuditEnd& end, uint64_t size) {
  if (end.end > size) return false;
  if (end.lastStart == UINT64_MAX) return end.end == 0;
  if (end.lastStart >= end.end) return false;
  const unsigned char* raw = reader.at(end.lastStart, LOG_HDR_SIZE, size);
  LOGHDR hdr;
  return raw != nullptr && logHeaderOf(raw, &hdr) && end.lastStart + logRecordLength(hdr) == end.end;
}

// Whether this system's writers have written the file: their hint is there,
// whatever it names.
bool BearsHint(int fd) { return fgetxattr(fd, kHintName, nullptr, 0) >= 0; }

}  // namespace

int auditCutBack(int fd, uint64_t to) {
  int rc;
  do {
    rc = ftruncate(fd, static_cast<off_t>(to));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

const char kAuditNotALogText[] =
    "the file does not begin with an audit record, so it is no audit log: nothing is written to it; move it aside, "
    "or name another log";

bool auditReadEndHint(AuditRecordReader& reader, int fd, uint64_t size, AuditEnd* hint) {
  HintValue value;
  if (fgetxattr(fd, kHintName, &value, sizeof value) != ssize_t(sizeof value)) return false;
  const AuditEnd read = {value.lastStart, value.end};
  if (!IsBoundary(reader, read, size)) return false;
  *hint = read;
  return true;
}

void auditWriteEndHint(int fd, const AuditEnd& end) {
  const HintValue value = {end.lastStart, end.end};
  fsetxattr(fd, kHintName, &value, sizeof value, 0);
}

AuditSettled auditSettleEnd(int fd, uint64_t size, const AuditEnd& own) {
  AuditSettled settled;
  if (own.end == size) {  // nobody wrote since this writer did
    settled.end = own;
    return settled;
  }
  // The file may have been emptied and written again since this writer's
  // last append: its own end is taken only where it still is a boundary.
  AuditRecordReader reader(fd);
  AuditEnd from;  // the file's start
  const bool ownHolds = IsBoundary(reader, own, size);
  if (ownHolds) from = own;
  AuditEnd hint;
  if ((!ownHolds || size - from.end > kWalkWithoutHint) && auditReadEndHint(reader, fd, size, &hint) &&
      hint.end > from.end)
    from = hint;
  AuditWalk walk = auditWalkRecords(reader, from.end, size);
  if (walk.error != 0) {
    settled.error = walk.error;
    return settled;
  }
  bool beginsWithNoRecord = from.end == 0 && walk.tail == AuditWalk::kNotRecords && walk.end == 0;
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
  if (walk.tail != AuditWalk::kNone) {
    settled.error = auditCutBack(fd, walk.end);
    if (settled.error == 0) {
      settled.cut = walk.tail;
      settled.cutAt = walk.end;
      settled.cutBytes = size - walk.end;
    }
  }
  return settled;
}

std::string auditCutText(const AuditSettled& settled) {
  const std::string where = " at offset " + std::to_string(settled.cutAt) + " (" +
                            std::to_string(settled.cutBytes) + " bytes) were cut back";
  if (settled.cut == AuditWalk::kCut)
    return "a record cut short" + where + ": its writer ended inside its write, so it was never acknowledged";
  return "bytes that are no audit record" + where + ": another program wrote them, not this system";
}

std::string auditIslandText(const AuditIsland& island) {
  return std::to_string(island.bytes) + " bytes at offset " + std::to_string(island.at) +
         " are no audit record: another program wrote them between records; they are left in place, and readers "
         "skip them";
}
