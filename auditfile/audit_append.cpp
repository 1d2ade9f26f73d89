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

// Whether the file holds, right before at, the tail's bytes and, from at on,
// the n bytes of data: the end this writer knew and its own records behind
// it, read in one read for a record of up to 16 KiB.
bool HoldsBehind(int fd, uint64_t at, const AuditTail& tail, const unsigned char* data, size_t n) {
  unsigned char chunk[16 * 1024];
  static_assert(sizeof chunk > sizeof tail.bytes);
  const size_t first = std::min(n, sizeof chunk - tail.length);
  const size_t want = tail.length + first;
  return auditReadAt(fd, chunk, want, at - tail.length) == ssize_t(want) &&
         std::memcmp(chunk, tail.bytes, tail.length) == 0 && std::memcmp(chunk + tail.length, data, first) == 0 &&
         Holds(fd, at + first, data + first, n - first);
}

// Tells report what settling cut back, blanked or left in place, if
// anything (a cut that failed is not said: its error is).
void Say(const AuditReport& report, AuditSettled settled) {
  if (settled.error != 0) settled.cut = AuditWalk::kNone;
  if (report && (settled.cut != AuditWalk::kNone || !settled.islands.empty() || settled.error == EBADMSG))
    report(settled);
}

// Whether the bytes from `at` to size, where no header begins, stay bytes
// that are no record once the n bytes of records at data follow them: no
// header begins in their last bytes together with the first of data. A
// walk then skips them and reads the records whole.
bool LeftReadable(int fd, uint64_t at, uint64_t size, const unsigned char* data, size_t n) {
  AuditRecordReader reader(fd);
  const AuditStep step = auditStepAt(reader, at, size);
  if (step.kind != AuditStep::kNoRecord || at + step.length != size || n < LOG_HDR_SIZE) return false;
  unsigned char joined[2 * LOG_HDR_SIZE];
  const size_t last = size_t(std::min<uint64_t>(size - at, LOG_HDR_SIZE - 1));
  if (auditReadAt(fd, joined, last, size - last) != ssize_t(last)) return false;
  std::memcpy(joined + last, data, LOG_HDR_SIZE);
  for (size_t i = 0; i < last; ++i) {
    uint64_t length;
    if (auditHeaderSays(joined + i, LOG_HDR_SIZE, 0, UINT64_MAX, &length) != AuditStep::kNoRecord) return false;
  }
  return true;
}

}  // namespace

int AuditAppender::settle(int fd, uint64_t size, const AuditReport& report) {
  return settleFor(fd, size, nullptr, 0, report);
}

int AuditAppender::settleFor(int fd, uint64_t size, const unsigned char* data, size_t n, const AuditReport& report) {
  if (next_ == size) return 0;  // nobody wrote since this writer did
  AuditSettled settled = auditSettleEnd(fd, size, own_);
  if (settled.error == EPERM && settled.cut != AuditWalk::kNone) return uncut(fd, size, settled, data, n, report);
  Say(report, settled);
  if (settled.error != 0) {
    reset();
    return settled.error == ESTALE ? EAGAIN : settled.error;
  }
  own_ = settled.end;
  next_ = settled.next;
  tail_ = settled.tail;
  return 0;
}

int AuditAppender::uncut(int fd, uint64_t size, AuditSettled& settled, const unsigned char* data, size_t n,
                         const AuditReport& report) {
  if (settled.cut == AuditWalk::kNotRecords) {
    if (data == nullptr) {  // settling alone: the append settles again, knowing its records
      Say(report, settled);
      own_ = settled.end;
      next_ = UINT64_MAX;
      return 0;
    }
    if (LeftReadable(fd, settled.cutAt, size, data, n)) {
      // Left where readers skip them: the records go behind them.
      tail_.length = size_t(std::min<uint64_t>(size, LOG_HDR_SIZE));
      if (auditReadAt(fd, tail_.bytes, tail_.length, size - tail_.length) != ssize_t(tail_.length)) {
        reset();
        return EAGAIN;
      }
      own_ = settled.end;
      next_ = size;
      settled.error = 0;
      settled.cut = AuditWalk::kNone;
      settled.islands.push_back({settled.cutAt, settled.cutBytes});
      Say(report, settled);
      return 0;
    }
  }
  Say(report, settled);
  own_ = settled.end;  // the next try walks from there, not past what was said
  next_ = UINT64_MAX;
  refusal_ = auditUncutText(settled, auditAppendOnly(fd), uncutAt_ == settled.cutAt);
  uncutAt_ = settled.cutAt;
  return EPERM;
}

int AuditAppender::append(int fd, const unsigned char* data, size_t n, const AuditReport& report) {
  if (n > kLongestWrite) return EFBIG;
  if (n == 0) return 0;
  for (int tries = 0; tries < kTries; ++tries) {
    // The look before the write: the file's links, and its size, which is
    // this writer's known end unless anyone wrote since.
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (st.st_nlink == 0) {  // removed, or replaced by a rewrite
      reset();
      return ESTALE;
    }
    int error = settleFor(fd, uint64_t(st.st_size), data, n, report);
    if (error == 0) error = writeOnce(fd, data, n, report);
    if (error != EAGAIN) return error;
  }
  return EAGAIN;
}

int AuditAppender::writeOnce(int fd, const unsigned char* data, size_t n, const AuditReport& report) {
  const uint64_t at = next_;
  uint64_t landed = at;  // where the first part landed, as the kernel tells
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
      uint64_t blanked;
      if (done > 0 && Holds(fd, landed, data, done)) auditCutBack(fd, landed, &blanked);  // its own part
      reset();
      return error;
    }
    // O_APPEND left this open file's position at the end of this write:
    // the kernel's word for where the bytes landed, whatever they match.
    const off_t end = lseek(fd, 0, SEEK_CUR);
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
      uint64_t blanked;
      auditCutBack(fd, Holds(fd, landed, data, done) ? landed : pieceAt, &blanked);
      reset();
      return EAGAIN;
    }
    done += size_t(wrote);
  }
  // Look again: the bytes before the end the write was meant for and its
  // own records, read back whole, show that nothing changed behind it or in
  // it since (another program may cut and refill the file at any time); the
  // links show that the file is still the log.
  const bool inPlace = landed == at && HoldsBehind(fd, at, tail_, data, n);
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
  return landedElsewhere(fd, landed, data, n, report);
}

int AuditAppender::landedElsewhere(int fd, uint64_t at, const unsigned char* data, size_t n,
                                   const AuditReport& report) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  const uint64_t size = uint64_t(st.st_size);
  AuditSettled settled;
  const bool reached = auditReaches(fd, at, size, own_, &settled);
  if (reached && at + n <= size && Holds(fd, at, data, n)) {
    // Behind whole records after all (another program's bytes between
    // them stay, and are said): kept.
    Say(report, settled);
    appended(fd, at, data, n);
    return 0;
  }
  // Behind what a walk from a sure boundary does not pass as records: that
  // goes too, and is said. Cut or overwritten since it landed: its own
  // bytes go. It is written again once the next try has settled the end
  // (which judges what lies before, and refuses a file that is no audit
  // log, as it does for every writer).
  if (reached || settled.error != 0 || settled.cut == AuditWalk::kNone) {
    settled = AuditSettled();
    settled.cut = AuditWalk::kNotRecords;
    settled.cutAt = at;
  }
  settled.cutBytes = size - settled.cutAt;
  const int error = cutOwn(fd, settled.cutAt, &settled.blanked);
  if (error == EPERM) {
    refusal_ = auditUncutText(settled, auditAppendOnly(fd), uncutAt_ == settled.cutAt);
    uncutAt_ = settled.cutAt;
    return EPERM;
  }
  if (error == EAGAIN && settled.cutAt < at) {
    settled.cutBytes = at - settled.cutAt;  // its own bytes are not said
    Say(report, settled);
  }
  return error;
}

int AuditAppender::cutOwn(int fd, uint64_t from, uint64_t* blanked) {
  next_ = UINT64_MAX;  // the next try settles the end
  const int error = auditCutBack(fd, from, blanked);
  return error == 0 || error == ESTALE ? EAGAIN : error;
}

void AuditAppender::appended(int fd, uint64_t at, const unsigned char* data, size_t n) {
  const size_t last = LastRecordIn(data, n);
  own_ = last < n ? AuditEnd{at + last, at + n} : AuditEnd{UINT64_MAX, UINT64_MAX};
  next_ = last < n ? at + n : UINT64_MAX;
  tail_.length = std::min(n, LOG_HDR_SIZE);
  std::memcpy(tail_.bytes, data + n - tail_.length, tail_.length);
  uncutAt_ = UINT64_MAX;
  unhinted_ += n;
  if (unhinted_ >= kHintEvery && own_.end != UINT64_MAX) {
    auditWriteEndHint(fd, own_);
    unhinted_ = 0;
  }
}

void AuditAppender::emptied(int fd) {
  own_ = AuditEnd{UINT64_MAX, 0};
  next_ = 0;
  tail_.length = 0;
  auditWriteEndHint(fd, own_);
  unhinted_ = 0;
}

void AuditAppender::leaveHint(int fd) const {
  if (own_.end != UINT64_MAX) auditWriteEndHint(fd, own_);
}
