// Appending whole records right behind the last whole record.
#include "auditfile/audit_append.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "auditfile/audit_cut_back.h"

namespace {

// How much an appender writes between two hints of its end: a writer that
// comes after others walks at most about this much of each one's records.
constexpr uint64_t kHintEvery = 64 * 1024;
// The most that one write puts into a file.
constexpr size_t kLongestWrite = 0x7ffff000;
// Tries of one append while another program changes the file under it.
constexpr int kTries = 3;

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

// Whether the file holds the n bytes of data at offset.
bool Holds(int fd, uint64_t offset, const unsigned char* data, size_t n) {
  unsigned char chunk[16 * 1024];
  for (size_t done = 0; done < n;) {
    const size_t want = std::min(n - done, sizeof chunk);
    if (auditReadAt(fd, chunk, want, offset + done) != ssize_t(want) || std::memcmp(chunk, data + done, want) != 0)
      return false;
    done += want;
  }
  return true;
}

// Tells report what settled cut back or left in place, if anything.
void Say(const AuditReport& report, const AuditSettled& settled) {
  if (report && (settled.cut != AuditWalk::kNone || !settled.islands.empty() || settled.error == EBADMSG))
    report(settled);
}

}  // namespace

int AuditAppender::settle(int fd, uint64_t size, const AuditReport& report) {
  if (own_.end == size) return 0;  // nobody wrote since this writer did
  const AuditSettled settled = auditSettleEnd(fd, size, own_);
  Say(report, settled);
  if (settled.error != 0) {
    reset();
    return settled.error == ESTALE ? EAGAIN : settled.error;
  }
  own_ = settled.end;
  tail_ = settled.tail;
  return 0;
}

int AuditAppender::append(int fd, const unsigned char* data, size_t n, const AuditReport& report) {
  if (n > kLongestWrite) return EFBIG;
  if (n == 0) return 0;
  for (int tries = 0; tries < kTries; ++tries) {
    int error = 0;
    // A writer that knows the end writes at once: the look after the write
    // finds whatever anyone did to the file since its last append.
    if (own_.end == UINT64_MAX) {
      struct stat st;
      if (fstat(fd, &st) != 0) return errno;
      if (st.st_nlink == 0) {  // removed, or replaced by a rewrite
        reset();
        return ESTALE;
      }
      error = settle(fd, uint64_t(st.st_size), report);
    }
    if (error == 0) error = writeOnce(fd, data, n, report);
    if (error != EAGAIN) return error;
  }
  return EAGAIN;
}

int AuditAppender::writeOnce(int fd, const unsigned char* data, size_t n, const AuditReport& report) {
  const uint64_t at = own_.end;
  uint64_t landed = at;  // where the first part landed, once a write was cut short
  bool pieces = false;   // the record went in more than one write
  for (size_t done = 0; done < n;) {
    // A write cut short goes on only while its first part is still in place
    // (another program may have cut or filled the file meanwhile): else it
    // is written again, and what lies there is left to the next settle.
    if (done > 0 && !Holds(fd, landed, data, done)) {
      reset();
      return EAGAIN;
    }
    ssize_t wrote;
    do {
      wrote = write(fd, data + done, n - done);
    } while (wrote < 0 && errno == EINTR);
    if (wrote <= 0) {
      const int error = wrote < 0 ? errno : ENOSPC;
      if (done > 0 && Holds(fd, landed, data, done)) auditCutBack(fd, landed);  // its own part
      reset();
      return error;
    }
    if (done == 0 && size_t(wrote) == n) break;  // whole at once: looked at below
    const off_t end = lseek(fd, 0, SEEK_CUR);    // O_APPEND left it at the end of this write
    if (end < wrote) {
      reset();
      return end < 0 ? errno : EIO;
    }
    const uint64_t pieceAt = uint64_t(end) - uint64_t(wrote);
    if (done == 0) {
      landed = pieceAt;
    } else if (pieceAt != landed + done) {
      // The rest landed apart from the first part: both go, and it is
      // written again.
      auditCutBack(fd, Holds(fd, landed, data, done) ? landed : pieceAt);
      reset();
      return EAGAIN;
    }
    done += size_t(wrote);
    pieces = true;
  }
  // Look again: the bytes before the end the write was meant for and the
  // first of its own show where it landed and that nothing changed behind
  // it (a write cut short is read back whole); the links show that the file
  // is still the log.
  unsigned char around[2 * LOG_HDR_SIZE];
  const size_t before = tail_.length, own = std::min(n, LOG_HDR_SIZE);
  const bool inPlace = landed == at &&
                       auditReadAt(fd, around, before + own, at - before) == ssize_t(before + own) &&
                       std::memcmp(around, tail_.bytes, before) == 0 && std::memcmp(around + before, data, own) == 0 &&
                       (!pieces || Holds(fd, at, data, n));
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_nlink == 0) {  // written into a file removed meanwhile: it goes again to the one at the path
    reset();
    return ESTALE;
  }
  if (inPlace) {
    appended(fd, at, data, n);
    return 0;
  }
  if (landed == at) {
    const off_t end = lseek(fd, 0, SEEK_CUR);  // O_APPEND left it at the end of this write
    if (end < 0) return errno;
    if (uint64_t(end) < n) {
      reset();
      return EAGAIN;
    }
    landed = uint64_t(end) - n;
  }
  return landedElsewhere(fd, landed, data, n, report);
}

int AuditAppender::landedElsewhere(int fd, uint64_t at, const unsigned char* data, size_t n,
                                   const AuditReport& report) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  const uint64_t size = uint64_t(st.st_size);
  AuditSettled settled;
  if (auditReaches(fd, at, size, own_, &settled) && at + n <= size && Holds(fd, at, data, n)) {
    // Behind whole records after all (another program's bytes between
    // them stay, and are said): kept.
    Say(report, settled);
    appended(fd, at, data, n);
    return 0;
  }
  // Behind bytes that are no whole record, or cut or overwritten since it
  // landed: its own bytes go, and it is written again once the next try
  // has settled the end (which judges what lies before, and refuses a file
  // that is no audit log, as it does for every writer).
  reset();
  const int error = auditCutBack(fd, at);
  return error == 0 || error == ESTALE ? EAGAIN : error;
}

void AuditAppender::appended(int fd, uint64_t at, const unsigned char* data, size_t n) {
  const size_t last = LastRecordIn(data, n);
  own_ = last < n ? AuditEnd{at + last, at + n} : AuditEnd{UINT64_MAX, UINT64_MAX};
  tail_.length = std::min(n, LOG_HDR_SIZE);
  std::memcpy(tail_.bytes, data + n - tail_.length, tail_.length);
  unhinted_ += n;
  if (unhinted_ >= kHintEvery && own_.end != UINT64_MAX) {
    auditWriteEndHint(fd, own_);
    unhinted_ = 0;
  }
}

void AuditAppender::emptied(int fd) {
  own_ = AuditEnd{UINT64_MAX, 0};
  tail_.length = 0;
  auditWriteEndHint(fd, own_);
  unhinted_ = 0;
}

void AuditAppender::leaveHint(int fd) const {
  if (own_.end != UINT64_MAX) auditWriteEndHint(fd, own_);
}
