// Walking an audit log file's records by their headers.
#include "auditfile/audit_record_walk.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

uint32_t WordAt(const unsigned char* raw, size_t index, bool swapped) {
  uint32_t word;
  std::memcpy(&word, raw + 4 * index, sizeof word);
  return swapped ? __builtin_bswap32(word) : word;
}

bool IsVersion(uint32_t word) { return word == LOG_VERSION_1 || word == LOG_VERSION; }
bool IsCcsid(uint32_t word) { return word == LOG_CCSID_ASCII || word == LOG_CCSID_EBCDIC; }

// The type word of a header, in either byte order: the ASCII type, or 0.
uint32_t TypeOf(uint32_t word, bool ebcdic) {
  const struct {
    uint32_t ascii, ebcdic;
  } types[] = {{LOG_TYPE_GET, LOG_TYPE_GET_EBCDIC}, {LOG_TYPE_PUT, LOG_TYPE_PUT_EBCDIC}};
  for (const auto& type : types) {
    for (uint32_t candidate : {word, __builtin_bswap32(word)}) {
      if (candidate == type.ascii || (ebcdic && candidate == type.ebcdic)) return type.ascii;
    }
  }
  return 0;
}

// Whether a whole record starts at `at`: its header is one, and its record
// fits before size.
bool WholeRecordAt(AuditRecordReader& reader, uint64_t at, uint64_t size, uint64_t* length) {
  if (size - at < LOG_HDR_SIZE) return false;
  const unsigned char* raw = reader.at(at, LOG_HDR_SIZE, size);
  LOGHDR hdr;
  if (raw == nullptr || !logHeaderOf(raw, &hdr)) return false;
  *length = logRecordLength(hdr);
  return *length <= size - at;
}

}  // namespace

bool logHeaderOf(const unsigned char* raw, LOGHDR* hdr) {
  std::memcpy(hdr, raw, sizeof *hdr);
  if (!IsVersion(hdr->version)) {
    if (!IsVersion(__builtin_bswap32(hdr->version))) return false;
    uint32_t* words = &hdr->version;
    for (size_t i = 0; i < sizeof *hdr / 4 - 1; ++i) words[i] = __builtin_bswap32(words[i]);
  }
  if (!IsCcsid(hdr->ccsid)) return false;
  hdr->type = TypeOf(hdr->type, hdr->ccsid == LOG_CCSID_EBCDIC);
  return hdr->type != 0 && logRecordLength(*hdr) <= LOG_RECORD_MAX;
}

bool logHeaderPrefix(const unsigned char* raw, size_t n) {
  if (n < 4 || n >= LOG_HDR_SIZE) return false;
  const size_t words = n / 4;
  for (bool swapped : {false, true}) {
    if (words > 1 && !IsVersion(WordAt(raw, 1, swapped))) continue;
    if (words > 3 && !IsCcsid(WordAt(raw, 3, swapped))) continue;
    const bool ebcdic = words <= 3 || WordAt(raw, 3, swapped) == LOG_CCSID_EBCDIC;
    if (TypeOf(WordAt(raw, 0, false), ebcdic) != 0) return true;
  }
  return false;
}

bool logTypeWordPrefix(const unsigned char* raw, size_t n) {
  if (n == 0 || n >= 4) return false;
  for (uint32_t type : {LOG_TYPE_GET, LOG_TYPE_PUT, LOG_TYPE_GET_EBCDIC, LOG_TYPE_PUT_EBCDIC}) {
    for (uint32_t word : {type, __builtin_bswap32(type)}) {
      if (std::memcmp(&word, raw, n) == 0) return true;
    }
  }
  return false;
}

const unsigned char* AuditRecordReader::at(uint64_t offset, size_t n, uint64_t size) {
  if (offset >= windowAt_ && offset + n <= windowAt_ + windowLength_) return window_.get() + (offset - windowAt_);
  if (offset > size || size - offset < n) {
    error_ = 0;
    return nullptr;
  }
  if (!window_) window_.reset(new unsigned char[kWindow]);
  const size_t want = size_t(std::min<uint64_t>(kWindow, size - offset));
  ssize_t got;
  do {
    got = pread(fd_, window_.get(), want, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  windowAt_ = offset;
  windowLength_ = got > 0 ? size_t(got) : 0;
  error_ = got < 0 ? errno : 0;
  return windowLength_ >= n ? window_.get() : nullptr;
}

uint64_t auditNextRecord(AuditRecordReader& reader, uint64_t from, uint64_t size) {
  for (uint64_t at = from; at < size && size - at >= LOG_HDR_SIZE; ++at) {
    uint64_t length = 0;
    if (WholeRecordAt(reader, at, size, &length)) return at;
    if (reader.error() != 0) return UINT64_MAX;
  }
  return size;
}

AuditWalk auditWalkRecords(AuditRecordReader& reader, uint64_t from, uint64_t size) {
  AuditWalk walk;
  walk.end = from;
  for (uint64_t at = from; at < size;) {
    uint64_t length = 0;
    if (WholeRecordAt(reader, at, size, &length)) {
      walk.lastStart = at;
      at += length;
      walk.end = at;
      continue;
    }
    if (reader.error() != 0) {
      walk.error = reader.error();
      return walk;
    }
    const uint64_t next = auditNextRecord(reader, at + 1, size);
    if (next == UINT64_MAX) {
      walk.error = reader.error();
      return walk;
    }
    if (next == size) {
      // Nothing whole follows: a header there (or its first bytes) is a
      // record cut short; anything else is no record.
      const size_t left = size_t(std::min<uint64_t>(size - at, LOG_HDR_SIZE));
      const unsigned char* raw = reader.at(at, left, size);
      LOGHDR hdr;
      const bool header = raw != nullptr && (left == LOG_HDR_SIZE ? logHeaderOf(raw, &hdr) : logHeaderPrefix(raw, left));
      walk.tail = header ? AuditWalk::kCut : AuditWalk::kNotRecords;
      return walk;
    }
    walk.islands.push_back({at, next - at});
    at = next;
  }
  return walk;
}
