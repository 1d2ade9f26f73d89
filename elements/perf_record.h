// A performance record (the platform's WYDPERFDTL_4) as the statistics read
// it: its theme id, the times of its first and last events, the flags, kind
// and sizes of the last event and the names, each cut to 132 characters.
// Read checks the event count against the record's bytes before it reads.
#ifndef ZEB_ELEMENTS_PERF_RECORD_H_
#define ZEB_ELEMENTS_PERF_RECORD_H_

#include <cstdint>
#include <string_view>

#include "platform/wyd/wyd_records.h"
#include "platform/wyd/wyd_types.h"

// Flags of a performance event.
inline constexpr uint32_t ZEB_PERF_REQUEST = 1;
inline constexpr uint32_t ZEB_PERF_RESPONSE = 2;
inline constexpr uint32_t ZEB_PERF_NOTIFICATION = 4;

// A business service or flow name, and a statistics key, is at most this long.
inline constexpr size_t ZEB_PERF_NAME_MAX = WYD_TEXT_SIZE - 1;

struct PerfRecord {
  // Reads the record of length bytes at data; false when it holds no event
  // or fewer bytes than its events need. The views point into data.
  bool Read(const void* data, uint64_t length);

  const unsigned char* themeId = nullptr;  // WYD_THEME_ID_SIZE bytes
  WYDTIMESTAMP firstTime = {0, 0};
  WYDTIMESTAMP lastTime = {0, 0};
  // Of the last event.
  uint32_t kind = 0;
  uint32_t flags = 0;
  uint32_t applSize = 0;
  uint32_t msgSize = 0;
  // The record's service name and the first event's business service and
  // flow, up to their NUL.
  std::string_view service;
  std::string_view businessService;
  std::string_view businessFlow;
};

#endif  // ZEB_ELEMENTS_PERF_RECORD_H_
