// Walking the records of an audit log file by their headers: the one walk
// that writers (to find where the records end) and readers (to find the
// next record) share.
//
// At each offset the walk finds one of three things. A header whose record
// fits in the file: a whole record, and the walk goes on after it. A header
// whose record runs past the end of the file (or, in the last bytes, the
// first bytes of one): a record cut short, whose writer ended inside its
// write or is still writing it; the walk ends there, and never looks for
// records inside it, since the record's message may itself hold bytes that
// read as records. Anything else: bytes that are no record, up to the next
// offset that holds a header (of a whole record, or of one cut short) or to
// the end; the search for that header stops at the first one, so it never
// enters the bytes of a record behind it. Zero bytes after the first byte
// (what a writer blanked when it could not cut them back) are skipped
// quietly: no record begins with a zero byte.
#ifndef ZEB_AUDITFILE_AUDIT_RECORD_WALK_H_
#define ZEB_AUDITFILE_AUDIT_RECORD_WALK_H_

#include <sys/types.h>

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

// What the bytes at an offset of a file are.
struct AuditStep {
  enum Kind {
    kRecord,    // a whole record of `length` bytes
    kCut,       // a record cut short: it runs past the end of the file
    kNoRecord,  // `length` bytes that are no record, up to a header or the end
    kBlank,     // `length` zero bytes, up to a byte that is not zero or the end
    kEnd,       // the end of the file
    kError,     // a read failed
  };
  Kind kind = kEnd;
  uint64_t length = 0;
};

// What the n bytes at raw, read at offset `at` of a file of size bytes, say
// of the record there: kRecord (its length in *length), kCut, or kNoRecord
// when they are no header. n is LOG_HDR_SIZE, or what is left of the file
// when that is less.
AuditStep::Kind auditHeaderSays(const unsigned char* raw, size_t n, uint64_t at, uint64_t size, uint64_t* length);

// pread of n bytes at offset, retried when a signal interrupts it: the
// count read, or -1 with errno.
ssize_t auditReadAt(int fd, void* to, size_t n, uint64_t offset);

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

// What lies at offset `at` of a file of size bytes.
AuditStep auditStepAt(AuditRecordReader& reader, uint64_t at, uint64_t size);

// Bytes that are no record, followed by a whole record.
struct AuditIsland {
  uint64_t at;
  uint64_t bytes;
};

struct AuditWalk {
  enum Tail {
    kNone,        // whole records run to the end of the file
    kCut,         // the record at `end` runs past the end of the file
    kNotRecords,  // the bytes from `end` on are no record (and at most a record cut short after them)
    kBlank,       // the bytes from `end` on are zero bytes, up to the end of the file
  };
  int error = 0;                     // a read failed: the rest is not known
  uint64_t end = 0;                  // the end of the last whole record (or the start)
  uint64_t lastStart = UINT64_MAX;   // the start of the last whole record; UINT64_MAX: none
  Tail tail = kNone;
  std::vector<AuditIsland> islands;  // skipped on the way, in order (zero bytes are not said)
};

// Walks the records of a file from `from`, a record boundary, to size.
AuditWalk auditWalkRecords(AuditRecordReader& reader, uint64_t from, uint64_t size);

#endif  // ZEB_AUDITFILE_AUDIT_RECORD_WALK_H_
