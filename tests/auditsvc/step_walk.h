// The append-step harness's own reading of an audit log: every byte of the
// log is matched against what was written into it (the records that writers
// were asked to append, each known by a tag of its own, and the bytes that the
// test wrote itself), from the record's layout alone, without the code under
// test. A log then reads as a sequence of regions: whole records, first parts
// of records or of the test's bytes, and bytes that nobody wrote there.
#ifndef ZEB_TESTS_AUDITSVC_STEP_WALK_H_
#define ZEB_TESTS_AUDITSVC_STEP_WALK_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "auditfile/audit_record.h"

namespace steps {

using Bytes = std::vector<unsigned char>;

// Where a record's time stamp lies: the one part of a record that its writer
// chooses, so the only bytes left out of the comparison.
constexpr size_t kTimeAt = LOG_HDR_SIZE + LOG_DTL_TIME;
constexpr size_t kTimeEnd = kTimeAt + 8;

// What was written into a log, or may have been.
struct Written {
  // The records by tag: the bytes a writer writes for each (any time stamp).
  std::map<std::string, Bytes> records;
  // The test's own bytes (foreign bytes, records cut short, refills): any
  // first part of them may lie in a log.
  std::vector<Bytes> chunks;
};

struct Region {
  enum Kind {
    kRecord,       // a whole record: tag
    kRecordStart,  // the first part of a record: tag (the longest match)
    kChunk,        // the first part (or all) of bytes the test wrote
    kUnknown,      // bytes nobody wrote there
  };
  Kind kind;
  uint64_t at;
  uint64_t length;
  std::string tag;
  bool zeros = false;  // kUnknown: every byte is 0 (a hole)
};

// How many bytes at `at` of log equal the first bytes of record (its time
// stamp aside).
inline size_t RecordMatch(const Bytes& log, size_t at, const Bytes& record) {
  const size_t n = std::min(record.size(), log.size() - at);
  size_t i = 0;
  while (i < n && (log[at + i] == record[i] || (i >= kTimeAt && i < kTimeEnd))) ++i;
  return i;
}

inline size_t ChunkMatch(const Bytes& log, size_t at, const Bytes& chunk) {
  const size_t n = std::min(chunk.size(), log.size() - at);
  size_t i = 0;
  while (i < n && log[at + i] == chunk[i]) ++i;
  return i;
}

// The tag of the whole record at `at` when it is one that was written; ""
// otherwise. A record is whole when its header is one of this layout's, it
// fits in the log, and every byte is the record's.
inline std::string WholeRecordAt(const Bytes& log, size_t at, const Written& written) {
  if (log.size() - at < LOG_HDR_SIZE) return "";
  LOGHDR hdr;
  memcpy(&hdr, log.data() + at, sizeof hdr);
  if ((hdr.type != LOG_TYPE_GET && hdr.type != LOG_TYPE_PUT) || hdr.version != LOG_VERSION) return "";
  const uint64_t length = logRecordLength(hdr);
  if (length > log.size() - at || hdr.ulSizeTagMsg > length) return "";
  const std::string tag(log.begin() + long(at + length - hdr.ulSizeTagMsg), log.begin() + long(at + length));
  const auto record = written.records.find(tag);
  if (record == written.records.end() || record->second.size() != length) return "";
  return RecordMatch(log, at, record->second) == length ? tag : "";
}

// The longest first part of a record or of the test's bytes at `at`.
inline Region LongestStartAt(const Bytes& log, size_t at, const Written& written) {
  Region best{Region::kUnknown, at, 0, "", false};
  for (const auto& [tag, record] : written.records) {
    const size_t n = RecordMatch(log, at, record);
    if (n > best.length) best = Region{Region::kRecordStart, at, n, tag, false};
  }
  for (const Bytes& chunk : written.chunks) {
    const size_t n = ChunkMatch(log, at, chunk);
    if (n > best.length) best = Region{Region::kChunk, at, n, "", false};
  }
  return best;
}

// Reads log as regions, from its first byte to its last.
inline std::vector<Region> ReadRegions(const Bytes& log, const Written& written) {
  std::vector<Region> regions;
  for (size_t at = 0; at < log.size();) {
    const std::string tag = WholeRecordAt(log, at, written);
    if (!tag.empty()) {
      regions.push_back({Region::kRecord, at, written.records.at(tag).size(), tag});
      at += regions.back().length;
      continue;
    }
    const Region start = LongestStartAt(log, at, written);
    if (start.length > 0) {
      regions.push_back(start);
      at += start.length;
      continue;
    }
    // Bytes nobody wrote here, up to where something written begins again: a
    // whole record, or a first part longer than a header.
    size_t end = at + 1;
    while (end < log.size() && WholeRecordAt(log, end, written).empty() &&
           LongestStartAt(log, end, written).length < std::min<size_t>(LOG_HDR_SIZE, log.size() - end))
      ++end;
    const bool zeros =
        std::all_of(log.begin() + long(at), log.begin() + long(end), [](unsigned char c) { return c == 0; });
    regions.push_back({Region::kUnknown, at, end - at, "", zeros});
    at = end;
  }
  return regions;
}

// How many whole records with tag the regions hold.
inline int CountRecords(const std::vector<Region>& regions, const std::string& tag) {
  return int(std::count_if(regions.begin(), regions.end(),
                           [&](const Region& r) { return r.kind == Region::kRecord && r.tag == tag; }));
}

// The region that holds the record with tag, whole or its first part; null
// when there is none.
inline const Region* PartOf(const std::vector<Region>& regions, const std::string& tag) {
  for (const Region& region : regions)
    if ((region.kind == Region::kRecord || region.kind == Region::kRecordStart) && region.tag == tag) return &region;
  return nullptr;
}

}  // namespace steps

#endif  // ZEB_TESTS_AUDITSVC_STEP_WALK_H_
