// Appending whole records at a settled end.
#include "auditfile/audit_append.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How much an appender writes between two hints of its end: a writer that
// comes after others walks at most about this much of each one's records.
constexpr uint64_t kHintEvery = 64 * 1024;

// The offset in data (n bytes of whole records) where its last record
// starts; n when data holds none that can be read.
size_t LastRecordIn(const unsigned char* data, size_t n) {
  size_t at = 0;
  for (LOGHDR hdr; n - at >= LOG_HDR_SIZE && logHeaderOf(data + at, &hdr);) {
    const uint64_t length = logRecordLength(hdr);
    if (length >= n - at) return length == n - at ? at : n;
    at += size_t(length);
  }
  return n;
}

// The size of the file open as fd; UINT64_MAX when it cannot be had.
uint64_t SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? uint64_t(st.st_size) : UINT64_MAX;
}

// Cuts back what is left of this writer's part from at on: never more, and
// never a file that another program cut below at meanwhile (that would fill
// it up to at).
void CutBackOwn(int fd, uint64_t at) {
  const uint64_t size = SizeOf(fd);
  if (size != UINT64_MAX && size > at) auditCutBack(fd, at);
}

}  // namespace

int AuditAppender::settle(int fd, uint64_t size, AuditSettled* settled) {
  *settled = auditSettleEnd(fd, size, own_);
  if (settled->error != 0) {
    reset();
    return settled->error;
  }
  own_ = settled->end;
  return 0;
}

int AuditAppender::append(int fd, uint64_t size, const unsigned char* data, size_t n, AuditSettled* settled) {
  if (const int error = settle(fd, size, settled); error != 0) return error;
  const uint64_t at = own_.end;
  for (size_t done = 0; done < n;) {
    // A write cut short goes on only into a file that still holds its first
    // part. When another program cut the file inside that part meanwhile,
    // what the cut left of the part goes too (nothing below its start), and
    // the records are refused (ESTALE: the file changed under them).
    if (done > 0 && SizeOf(fd) < at + done) {
      CutBackOwn(fd, at);
      reset();
      return ESTALE;
    }
    ssize_t wrote;
    do {
      wrote = pwrite(fd, data + done, n - done, static_cast<off_t>(at + done));
    } while (wrote < 0 && errno == EINTR);
    if (wrote > 0) {
      done += size_t(wrote);
      continue;
    }
    const int error = wrote < 0 ? errno : ENOSPC;
    CutBackOwn(fd, at);  // this writer's part, never acknowledged
    return error;
  }
  const size_t last = LastRecordIn(data, n);
  own_ = last < n ? AuditEnd{at + last, at + n} : AuditEnd{UINT64_MAX, UINT64_MAX};
  unhinted_ += n;
  if (unhinted_ >= kHintEvery) {
    auditWriteEndHint(fd, own_);
    unhinted_ = 0;
  }
  return 0;
}

void AuditAppender::emptied(int fd) {
  own_ = AuditEnd{UINT64_MAX, 0};
  auditWriteEndHint(fd, own_);
  unhinted_ = 0;
}

void AuditAppender::leaveHint(int fd) const {
  if (own_.end != UINT64_MAX) auditWriteEndHint(fd, own_);
}
