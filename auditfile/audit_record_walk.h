// Walking the records of an audit log file by their headers: where whole
// records lie, where bytes that are no record lie between them, and what
// follows the last whole record (a record cut short, or bytes that are no
// record). Writers walk to find where the records end; readers skip what is
// no record with it.
//
// After bytes that are no record, the next record is the first offset that
// holds a record header whose record fits in the file. The search goes
// forward from the bytes it skips and stops at the first such offset: every
// whole record is one, so the search stops at a record's start before it
// could reach that record's own bytes, and a message's bytes never pass for
// a record.
#ifndef ZEB_AUDITFILE_AUDIT_RECORD_WALK_H_
#define ZEB_AUDITFILE_AUDIT_RECORD_WALK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "auditfile/audit_record.h"

// The header of a record as any writer stored it (either byte order, type
// word in ASCII or, with CCSID 1, in EBCDIC, version 1 or 2), in host order
// with an ASCII type word. false when the bytes are no audit record's
// header: another version, CCSID or type, or a length beyond the largest
// record.
bool logHeaderOf(const unsigned char* raw, LOGHDR* hdr);

// Whether the n bytes at raw (fewer than a header) could be the start of a
// record's header: every whole word there is what a header holds there,
// and the type word at least is whole.
bool logHeaderPrefix(const unsigned char* raw, size_t n);

// Whether the n bytes at raw (fewer than 4) are the first bytes of a type
// word as any writer stores it.
bool logTypeWordPrefix(const unsigned char* raw, size_t n);

// Bytes that are no record, followed by a whole record.
struct AuditIsland {
  uint64_t at;
  uint64_t bytes;
};

struct AuditWalk {
  enum Tail {
    kNone,        // whole records run to the end of the file
    kCut,         // the record at `end` runs past the end of the file
    kNotRecords,  // the bytes from `end` to the end of the file are no record
  };
  int error = 0;                     // a read failed: the rest is not known
  uint64_t end = 0;                  // the end of the last whole record (or the start)
  uint64_t lastStart = UINT64_MAX;   // the start of the last whole record; UINT64_MAX: none
  Tail tail = kNone;
  std::vector<AuditIsland> islands;  // skipped on the way, in order
};

// Reads a file open as fd through a window of its own, for walks.
class AuditRecordReader {
 public:
  explicit AuditRecordReader(int fd) : fd_(fd) {}
  // The n bytes at offset, all inside the file's size bytes; null when they
  // cannot be read (error() then says why; 0: the file is shorter now).
  const unsigned char* at(uint64_t offset, size_t n, uint64_t size);
  int error() const { return error_; }

 private:
  static constexpr size_t kWindow = 64 * 1024;
  int fd_;
  int error_ = 0;
  std::unique_ptr<unsigned char[]> window_;
  uint64_t windowAt_ = 0;
  size_t windowLength_ = 0;
};

// The first offset from `from` on where a whole record starts (its header
// is one, and its record fits before size); size when there is none,
// UINT64_MAX when a read failed.
uint64_t auditNextRecord(AuditRecordReader& reader, uint64_t from, uint64_t size);

// Walks the records of a file from `from`, a record boundary, to size.
AuditWalk auditWalkRecords(AuditRecordReader& reader, uint64_t from, uint64_t size);

#endif  // ZEB_AUDITFILE_AUDIT_RECORD_WALK_H_
