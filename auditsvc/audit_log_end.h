// Where the whole records of an audit log file end. A writer that ends
// inside its write (killed, or the machine stopped) leaves the first part of
// a record at the end of the file, and a reader would take the records that
// others append later for the rest of it. So every appender, holding the
// append lock, makes the file end on a record boundary before it writes:
// it walks the record headers from a boundary it knows to the end of the
// file and cuts a partial last record back. Bytes that are no record at all
// are left alone, and nothing is appended behind them.
//
// Header only: the audit plug-ins and the audit-log utility share it.
#ifndef ZEB_AUDITSVC_AUDIT_LOG_END_H_
#define ZEB_AUDITSVC_AUDIT_LOG_END_H_

#include <errno.h>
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
  int error;
};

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

// Under the append lock, on a file of size bytes that is open for writing:
// makes it end on a record boundary, cutting a partial last record back.
// known is a record boundary the caller knows (the end of its own last
// append), or 0; a file that does not end whole from there is walked from
// its start before anything is cut, so that only a sure boundary decides.
// A record that another writer may still be writing (watchUntil not 0: a
// lock file was replaced under its users) is watched until it is whole or
// that deadline passes; it is cut only when it has not grown at all by then
// (its writer is gone), and kBusy with ETIMEDOUT when it grew but is still
// cut. kWhole when the file ends whole (already, after the watch, or after
// the cut: `at` is then the new end); the result of the walk otherwise,
// with kFailed also for a cut that failed. *cut receives the bytes cut back
// (0 when none).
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
  if (end.state != AuditLogEnd::kCut) return end;
  int rc;
  do {
    rc = ftruncate(fd, static_cast<off_t>(end.at));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {AuditLogEnd::kFailed, end.at, errno};
  *cut = size - end.at;
  return {AuditLogEnd::kWhole, end.at, 0};
}

#endif  // ZEB_AUDITSVC_AUDIT_LOG_END_H_
