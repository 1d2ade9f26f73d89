// Records as the stand-in platform process fills them: the pattern of
// tools/platform_pattern.h, then the fields the process sets.
#ifndef ZEB_TESTS_SUPPORT_PLATFORM_RECORDS_H_
#define ZEB_TESTS_SUPPORT_PLATFORM_RECORDS_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/dataqueue/zeb_queue_records.h"
#include "tools/platform_pattern.h"

inline void PutWord(std::vector<unsigned char>* record, size_t offset, uint32_t value) {
  memcpy(record->data() + offset, &value, sizeof value);
}

inline std::vector<unsigned char> PatternRecord(size_t length) {
  std::vector<unsigned char> record(length);
  FillPattern(record.data(), length);
  return record;
}

// A record of type with count items, as the process fills it.
inline std::vector<unsigned char> CountedRecord(uint32_t type, uint32_t count) {
  const QueueRecordLayout& layout = *QueueRecordLayoutOf(type);
  std::vector<unsigned char> record = PatternRecord(layout.Length(count));
  PutWord(&record, layout.countOffset, count);
  return record;
}

inline std::vector<unsigned char> PerfRecord(uint32_t events) {
  return CountedRecord(DataPerf, events);
}

inline std::vector<unsigned char> EteRecord(uint32_t events) {
  return CountedRecord(DataETE, events);
}

#endif  // ZEB_TESTS_SUPPORT_PLATFORM_RECORDS_H_
