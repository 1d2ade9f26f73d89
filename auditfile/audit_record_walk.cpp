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

// Whether a header may begin with this byte: the first byte of a type word
// in either byte order (' ', 'T', and their EBCDIC twins).
bool MayBeginHeader(unsigned char byte) { return byte == 0x20 || byte == 0x40 || byte == 0x54 || byte == 0xE3; }

// How far a search for the next header reads at a time.
constexpr size_t kSearchChunk = 4096;

// The first offset from `from` on (before size) that holds a header, of a
// whole record or of one cut short; size when there is none, UINT64_MAX
// when a read failed.
uint64_t NextHeader(AuditRecordReader& reader, uint64_t from, uint64_t size) {
  for (uint64_t chunkAt = from; chunkAt < size;) {
    const size_t chunk = size_t(std::min<uint64_t>(kSearchChunk, size - chunkAt));
    const unsigned char* bytes = reader.at(chunkAt, chunk, size);
    if (bytes == nullptr) return reader.error() != 0 ? UINT64_MAX : size;
    for (size_t i = 0; i < chunk; ++i) {
      if (!MayBeginHeader(bytes[i])) continue;
      const uint64_t at = chunkAt + i;
      const size_t n = size_t(std::min<uint64_t>(LOG_HDR_SIZE, size - at));
      const unsigned char* raw = reader.at(at, n, size);
      if (raw == nullptr) return reader.error() != 0 ? UINT64_MAX : size;
      uint64_t length;
      if (auditHeaderSays(raw, n, at, size, &length) != AuditStep::kNoRecord) return at;
      bytes = reader.at(chunkAt, chunk, size);  // the look may have moved the window
      if (bytes == nullptr) return reader.error() != 0 ? UINT64_MAX : size;
    }
    chunkAt += chunk;
  }
  return size;
}

// The first offset from `from` on (before size) that holds a byte other
// than zero; size when there is none, UINT64_MAX when a read failed.
uint64_t AfterZeros(AuditRecordReader& reader, uint64_t from, uint64_t size) {
  for (uint64_t chunkAt = from; chunkAt < size;) {
    const size_t chunk = size_t(std::min<uint64_t>(kSearchChunk, size - chunkAt));
    const unsigned char* bytes = reader.at(chunkAt, chunk, size);
    if (bytes == nullptr) return reader.error() != 0 ? UINT64_MAX : size;
    for (size_t i = 0; i < chunk; ++i) {
      if (bytes[i] != 0) return chunkAt + i;
    }
    chunkAt += chunk;
  }
  return size;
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

AuditStep::Kind auditHeaderSays(const unsigned char* raw, size_t n, uint64_t at, uint64_t size, uint64_t* length) {
  if (n < LOG_HDR_SIZE) return logHeaderPrefix(raw, n) ? AuditStep::kCut : AuditStep::kNoRecord;
  LOGHDR hdr;
  if (!logHeaderOf(raw, &hdr)) return AuditStep::kNoRecord;
  *length = logRecordLength(hdr);
  return *length <= size - at ? AuditStep::kRecord : AuditStep::kCut;
}

ssize_t auditReadAt(int fd, void* to, size_t n, uint64_t offset) {
  ssize_t got;
  do {
    got = pread(fd, to, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

const unsigned char* AuditRecordReader::at(uint64_t offset, size_t n, uint64_t size) {
  if (offset >= windowAt_ && offset + n <= windowAt_ + windowLength_) return window_.get() + (offset - windowAt_);
  if (offset > size || size - offset < n) {
    error_ = 0;
    return nullptr;
  }
  if (!window_) window_.reset(new unsigned char[kWindow]);
  const size_t want = size_t(std::min<uint64_t>(kWindow, size - offset));
  const ssize_t got = auditReadAt(fd_, window_.get(), want, offset);
  windowAt_ = offset;
  windowLength_ = got > 0 ? size_t(got) : 0;
  error_ = got < 0 ? errno : 0;
  return windowLength_ >= n ? window_.get() : nullptr;
}

AuditStep auditStepAt(AuditRecordReader& reader, uint64_t at, uint64_t size) {
  if (at >= size) return {AuditStep::kEnd, 0};
  const size_t n = size_t(std::min<uint64_t>(LOG_HDR_SIZE, size - at));
  const unsigned char* raw = reader.at(at, n, size);
  if (raw == nullptr) return {reader.error() != 0 ? AuditStep::kError : AuditStep::kEnd, 0};
  AuditStep step;
  step.kind = auditHeaderSays(raw, n, at, size, &step.length);
  if (step.kind != AuditStep::kNoRecord) return step;
  // A file that begins with zero bytes is no audit log: only bytes after
  // the first are blank.
  const uint64_t next = at > 0 && raw[0] == 0 ? AfterZeros(reader, at, size) : NextHeader(reader, at + 1, size);
  if (at > 0 && raw[0] == 0) step.kind = AuditStep::kBlank;
  if (next == UINT64_MAX) return {AuditStep::kError, 0};
  step.length = next - at;
  return step;
}

AuditWalk auditWalkRecords(AuditRecordReader& reader, uint64_t from, uint64_t size) {
  AuditWalk walk;
  walk.end = from;
  for (uint64_t at = from;;) {
    const AuditStep step = auditStepAt(reader, at, size);
    switch (step.kind) {
      case AuditStep::kEnd:
        if (at != walk.end) walk.tail = AuditWalk::kBlank;  // zero bytes to the end
        return walk;
      case AuditStep::kError:
        walk.error = reader.error();
        return walk;
      case AuditStep::kRecord:
        walk.lastStart = at;
        at += step.length;
        walk.end = at;
        continue;
      case AuditStep::kCut:
        walk.tail = AuditWalk::kCut;
        return walk;
      case AuditStep::kBlank:
        at += step.length;  // skipped; what follows says whether they lie between records
        continue;
      case AuditStep::kNoRecord:
        break;
    }
    // Bytes that are no record lie between records only when a whole record
    // follows them; else they, and what follows, are behind the last record.
    const AuditStep next = auditStepAt(reader, at + step.length, size);
    if (next.kind == AuditStep::kError) {
      walk.error = reader.error();
      return walk;
    }
    if (next.kind != AuditStep::kRecord) {
      walk.tail = AuditWalk::kNotRecords;
      return walk;
    }
    walk.islands.push_back({at, step.length});
    at += step.length;
  }
}
