// Where the whole records of an audit log file end, and appends that keep
// it so. A writer that ends inside its write (killed, or the machine
// stopped) leaves the first part of a record at the end of the file, and a
// reader would take the records that others append later for the rest of
// it. So every appender, holding the append lock, makes the file end on a
// record boundary before it writes: it walks the record headers from a
// boundary it knows to the end of the file and cuts a partial last record
// back. Bytes behind the records that are no record at all (the rest of a
// record that its writer finished behind others' records, or another
// program's) are cut back too; a file whose first bytes are no record is
// no audit log, and nothing is cut or appended there.
//
// A writer may also be held up inside its record: a write that took only
// part of it (a signal; a network or FUSE file system cuts writes short)
// and a stop before the next. A writer of a new lock file may meanwhile cut
// that part back and append (audit_log_lock.h). So a writer never writes
// the rest of its records without first looking that the file still ends
// where its part ended, and one cutting back what another left does so only
// while nobody is finishing a record: both hold the log's finishing byte
// (below), the first shared and the second exclusively, for the look and
// the writes or the cut that follow it.
//
// Header only: the audit plug-ins and the audit-log utility share it.
#ifndef ZEB_AUDITSVC_AUDIT_LOG_END_H_
#define ZEB_AUDITSVC_AUDIT_LOG_END_H_

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "auditsvc/audit_append_lock.h"
#include "auditsvc/audit_record.h"

// The header of a record as any writer stored it (either byte order, type
// word in ASCII or, with CCSID 1, in EBCDIC, version 1 or 2), in host order
// with an ASCII type word. false when the bytes are no audit record's
// header: another version, CCSID or type, or a length beyond the largest
// record.
inline bool logHeaderOf(const unsigned char* raw, LOGHDR* hdr) {
  std::memcpy(hdr, raw, sizeof *hdr);
  const uint32_t version = hdr->version;
  if (version != LOG_VERSION_1 && version != LOG_VERSION) {
    const uint32_t swapped = __builtin_bswap32(version);
    if (swapped != LOG_VERSION_1 && swapped != LOG_VERSION) return false;
    uint32_t* words = &hdr->version;
    for (size_t i = 0; i < sizeof *hdr / 4 - 1; ++i) words[i] = __builtin_bswap32(words[i]);
  }
  if (hdr->ccsid != LOG_CCSID_ASCII && hdr->ccsid != LOG_CCSID_EBCDIC) return false;
  const bool ebcdic = hdr->ccsid == LOG_CCSID_EBCDIC;
  const struct {
    uint32_t ascii, ebcdic;
  } types[] = {{LOG_TYPE_GET, LOG_TYPE_GET_EBCDIC}, {LOG_TYPE_PUT, LOG_TYPE_PUT_EBCDIC}};
  for (const auto& type : types) {
    for (uint32_t word : {hdr->type, __builtin_bswap32(hdr->type)}) {
      if (word == type.ascii || (ebcdic && word == type.ebcdic)) {
        hdr->type = type.ascii;
        return logRecordLength(*hdr) <= LOG_RECORD_MAX;
      }
    }
  }
  return false;
}

struct AuditLogEnd {
  enum State {
    kWhole,       // the records end at the end of the file
    kCut,         // the last record, which starts at `at`, runs past the end
    kNotRecords,  // the bytes at `at` are no record's header
    kFailed,      // a read failed with `error`
    kBusy,        // the record at `at` was still being written at the deadline
  };
  State state;
  uint64_t at;  // kWhole: the end of the file
  int error;    // kWhole after a cut: 0 for a record cut, EBADMSG for bytes that were no record
};

// The byte of a log, far past any end and beside the one of its lock
// file's users (audit_log_lock.h), whose OFD lock a writer finishing its
// own record holds shared, and one cutting back what others left holds
// exclusively.
inline constexpr off_t kAuditFinishingByte = (off_t(1) << 62) + 1;

// Walks the records of the file open as fd from from, a record boundary,
// to size, reading the headers through a window of its own.
inline AuditLogEnd auditFindLogEnd(int fd, uint64_t from, uint64_t size) {
  constexpr size_t kWindow = 64 * 1024;
  std::unique_ptr<unsigned char[]> window;
  uint64_t windowAt = 0;
  size_t windowLength = 0;
  uint64_t at = from;
  while (at < size) {
    if (size - at < LOG_HDR_SIZE) return {AuditLogEnd::kCut, at, 0};
    if (at < windowAt || at + LOG_HDR_SIZE > windowAt + windowLength) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, size - at));
      if (!window) window.reset(new unsigned char[kWindow]);
      ssize_t got;
      do {
        got = pread(fd, window.get(), want, static_cast<off_t>(at));
      } while (got < 0 && errno == EINTR);
      if (got < 0) return {AuditLogEnd::kFailed, at, errno};
      windowAt = at;
      windowLength = static_cast<size_t>(got);
      // Shorter than its size said: the file ends here.
      if (windowLength < want) size = at + windowLength;
      if (windowLength < LOG_HDR_SIZE) continue;
    }
    LOGHDR hdr;
    if (!logHeaderOf(window.get() + (at - windowAt), &hdr)) return {AuditLogEnd::kNotRecords, at, 0};
    const uint64_t length = logRecordLength(hdr);
    if (size - at < length) return {AuditLogEnd::kCut, at, 0};
    at += length;
  }
  return {AuditLogEnd::kWhole, size, 0};
}

// Cuts the file, of size bytes, back to end.at, a record boundary, once no
// writer is finishing a record there: it holds the finishing byte
// exclusively (waited for until the deadline: kBusy with ETIMEDOUT after
// it), and walks again from end.at what grew meanwhile, which may now end
// whole. As auditSettleLogEnd.
inline AuditLogEnd auditCutBack(int fd, AuditLogEnd end, uint64_t size, int64_t deadline, uint64_t* cut) {
  const int held = auditLockRange(fd, F_WRLCK, kAuditFinishingByte, 1, deadline);
  if (held != 0) return {AuditLogEnd::kBusy, end.at, held};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    end = {AuditLogEnd::kFailed, end.at, errno};
  } else if (uint64_t(st.st_size) != size) {
    size = uint64_t(st.st_size);
    const AuditLogEnd again = auditFindLogEnd(fd, end.at, size);
    if (again.state != AuditLogEnd::kNotRecords || again.at != end.at) end = again;
  }
  if (end.state == AuditLogEnd::kCut || end.state == AuditLogEnd::kNotRecords) {
    const int error = end.state == AuditLogEnd::kNotRecords ? EBADMSG : 0;
    int rc;
    do {
      rc = ftruncate(fd, static_cast<off_t>(end.at));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      end = {AuditLogEnd::kFailed, end.at, errno};
    } else {
      *cut = size - end.at;
      end = {AuditLogEnd::kWhole, end.at, error};
    }
  }
  auditLockRange(fd, F_UNLCK, kAuditFinishingByte, 1, 0);
  return end;
}

// Under the append lock, on a file of size bytes that is open for writing:
// makes it end on a record boundary, cutting back a partial last record, or
// bytes behind the records that are no record. known is a record boundary
// the caller knows (the end of its own last append), or 0; a file that does
// not end whole from there is walked from its start before anything is
// cut, so that only a sure boundary decides. A record that another writer
// may still be writing (watchUntil not 0: a lock file was replaced under
// its users) is watched until it is whole or that deadline passes; it is
// cut only when it has not grown at all by then (its writer is gone or held
// up), and kBusy with ETIMEDOUT when it grew but is still cut. Nothing is
// cut while a writer finishes a record (auditCutBack): kBusy with
// ETIMEDOUT at the deadline, or else at the bound. kWhole when the file
// ends whole (already, after the watch, or after the cut: `at` is then the
// new end); the result of the walk otherwise (kNotRecords at 0 for a file
// that does not begin with a record), with kFailed also for a cut that
// failed. *cut receives the bytes cut back (0 when none).
inline AuditLogEnd auditSettleLogEnd(int fd, uint64_t known, uint64_t size, uint64_t* cut, int64_t watchUntil = 0) {
  *cut = 0;
  const uint64_t from = known <= size ? known : 0;
  AuditLogEnd end = auditFindLogEnd(fd, from, size);
  if (end.state != AuditLogEnd::kWhole && from != 0) end = auditFindLogEnd(fd, 0, size);
  if (end.state == AuditLogEnd::kCut && watchUntil != 0) {
    bool grew = false;
    for (int attempt = 0; end.state == AuditLogEnd::kCut && auditMonotonicNanos() < watchUntil; ++attempt) {
      auditNapUntil(watchUntil, attempt);
      struct stat st;
      if (fstat(fd, &st) != 0) return {AuditLogEnd::kFailed, end.at, errno};
      if (uint64_t(st.st_size) == size) continue;
      grew = true;
      size = uint64_t(st.st_size);
      end = auditFindLogEnd(fd, end.at, size);
    }
    if (end.state == AuditLogEnd::kCut && grew) return {AuditLogEnd::kBusy, end.at, ETIMEDOUT};
  }
  if (end.state != AuditLogEnd::kCut && (end.state != AuditLogEnd::kNotRecords || end.at == 0)) return end;
  return auditCutBack(fd, end, size, watchUntil != 0 ? watchUntil : auditMonotonicNanos() + auditLockWaitNanos(),
                      cut);
}

// The result of an append of records.
struct AuditAppend {
  int error;       // 0 when every byte reached the file
  uint64_t began;  // after a write cut short: where the writer's part began
};

// Whether the file open as fd still ends where a writer's part of data ended
// (ends), done bytes from began, with the last record that the part began
// where the part put it: a writer that cut that part back and appended
// records of the same length would have put a header of another length
// there.
inline bool auditEndsWithOwnPart(int fd, const unsigned char* data, size_t done, uint64_t began, uint64_t ends) {
  struct stat st;
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) != ends) return false;
  size_t last = 0;
  for (LOGHDR hdr; done - last >= LOG_HDR_SIZE && logHeaderOf(data + last, &hdr) &&
                   logRecordLength(hdr) < done - last;)
    last += static_cast<size_t>(logRecordLength(hdr));
  const size_t length = std::min(done - last, LOG_HDR_SIZE);
  unsigned char there[LOG_HDR_SIZE];
  ssize_t got;
  do {
    got = pread(fd, there, length, static_cast<off_t>(began + last));
  } while (got < 0 && errno == EINTR);
  return got == ssize_t(length) && memcmp(there, data + last, length) == 0;
}

// After a write cut short, that took the first done bytes of the n of
// data: finishes the append of auditAppendRecords.
inline AuditAppend auditFinishRecords(int fd, const unsigned char* data, size_t n, size_t done) {
  int error = 0;
  const off_t offset = lseek(fd, 0, SEEK_CUR);  // where the part ends: an append leaves the offset there
  if (offset < off_t(done)) return {offset < 0 ? errno : EIO, 0};
  uint64_t ends = uint64_t(offset);
  const uint64_t began = ends - done;
  const int held = auditLockRange(fd, F_RDLCK, kAuditFinishingByte, 1, auditMonotonicNanos() + auditLockWaitNanos());
  if (held != 0) return {held, began};
  AuditAppend result = {0, began};
  for (;;) {
    if (!auditEndsWithOwnPart(fd, data, done, began, ends)) {
      result.error = ESTALE;
      break;
    }
    if (error != 0) {
      // The part is cut back, so that the file ends on a record.
      while (ftruncate(fd, static_cast<off_t>(began)) != 0 && errno == EINTR) {
      }
      result.error = error;
      break;
    }
    if (done == n) break;
    ssize_t wrote;
    do {
      wrote = write(fd, data + done, n - done);
    } while (wrote < 0 && errno == EINTR);
    if (wrote > 0) {
      done += size_t(wrote);
      ends += uint64_t(wrote);
    } else {
      error = wrote < 0 ? errno : ENOSPC;
    }
  }
  auditLockRange(fd, F_UNLCK, kAuditFinishingByte, 1, 0);
  return result;
}

// Under the append lock: appends n bytes of whole records, data, to the log
// open as fd for appending and reading. One write does it as a rule. After
// a write cut short, the writer holds the finishing byte shared and, before
// each further write, looks that the file still ends with its own part: if
// not, it writes nothing more and the records are refused (ESTALE), their
// part left for the next appender to cut back. A write that fails cuts the
// writer's own part back, after the same look. error: 0, the write's errno
// (ENOSPC for a write of nothing), ESTALE, or ETIMEDOUT when a writer
// cutting back held the finishing byte past the bound.
inline AuditAppend auditAppendRecords(int fd, const unsigned char* data, size_t n) {
  ssize_t wrote;
  do {
    wrote = write(fd, data, n);
  } while (wrote < 0 && errno == EINTR);
  if (wrote == ssize_t(n)) return {0, 0};
  if (wrote <= 0) return {wrote < 0 ? errno : ENOSPC, 0};  // nothing reached the file
  return auditFinishRecords(fd, data, n, size_t(wrote));
}

#endif  // ZEB_AUDITSVC_AUDIT_LOG_END_H_
