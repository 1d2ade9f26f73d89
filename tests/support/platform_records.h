// Records as the stand-in platform process fills them: the pattern of
// tools/platform_pattern.h, then the fields the process sets.
#ifndef ZEB_TESTS_SUPPORT_PLATFORM_RECORDS_H_
#define ZEB_TESTS_SUPPORT_PLATFORM_RECORDS_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/platform_pattern.h"

inline void PutWord(std::vector<unsigned char>* record, size_t offset, uint32_t value) {
  memcpy(record->data() + offset, &value, sizeof value);
}

inline std::vector<unsigned char> PatternRecord(size_t length) {
  std::vector<unsigned char> record(length);
  FillPattern(record.data(), length);
  return record;
}

inline std::vector<unsigned char> PerfRecord(uint32_t events) {
  std::vector<unsigned char> record = PatternRecord(168 + 560 * size_t{events});
  PutWord(&record, 28, events);
  return record;
}

#endif  // ZEB_TESTS_SUPPORT_PLATFORM_RECORDS_H_
