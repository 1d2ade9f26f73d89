// Performance and alert records for the statistics' tests, built from the
// records' layout (byte positions of the platform's structures, not the
// code's declarations), and the cache items that carry them to a process's
// consumers as the cache thread hands them over.
#ifndef ZEB_TESTS_ELEMENTS_RECORD_ITEMS_H_
#define ZEB_TESTS_ELEMENTS_RECORD_ITEMS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cache_item.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "platform/wyd/wyd_types.h"

// The fields of a performance record that the statistics read.
struct PerfFields {
  uint32_t events = 1;
  uint32_t theme = 0;  // the theme id's last four bytes, high byte first
  WYDTIMESTAMP firstTime = {0, 0};
  WYDTIMESTAMP lastTime = {0, 0};
  uint32_t flags = 0;  // of the last event, as are kind and the sizes
  uint32_t kind = 0;
  uint32_t appl = 0;
  uint32_t size = 0;
  std::string service;  // the record's name
  std::string bs;       // the first event's business service and flow
  std::string bf;
};

inline void PutU32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
  memcpy(bytes.data() + at, &value, sizeof value);
}

// A record of 168 + 560 x events bytes; other bytes hold 0xEE.
inline std::vector<unsigned char> PerfBytes(const PerfFields& f) {
  constexpr size_t kHeader = 168, kEvent = 560;
  std::vector<unsigned char> bytes(kHeader + kEvent * f.events, 0xEE);
  memset(bytes.data() + 4, 0, 24);
  for (int b = 0; b < 4; ++b) bytes[27 - b] = static_cast<unsigned char>(f.theme >> (8 * b));
  PutU32(bytes, 28, f.events);
  memset(bytes.data() + 32, 0, 133);
  memcpy(bytes.data() + 32, f.service.data(), std::min<size_t>(f.service.size(), 133));
  const size_t first = kHeader, last = kHeader + kEvent * (f.events - 1);
  PutU32(bytes, first + 8, f.firstTime.seconds);
  PutU32(bytes, first + 12, f.firstTime.milliseconds);
  PutU32(bytes, last + 8, f.lastTime.seconds);
  PutU32(bytes, last + 12, f.lastTime.milliseconds);
  PutU32(bytes, last + 0, f.kind);
  PutU32(bytes, last + 4, f.flags);
  PutU32(bytes, last + 20, f.appl);
  PutU32(bytes, last + 24, f.size);
  memset(bytes.data() + first + 294, 0, 133 * 2);
  memcpy(bytes.data() + first + 294, f.bs.data(), std::min<size_t>(f.bs.size(), 133));
  memcpy(bytes.data() + first + 427, f.bf.data(), std::min<size_t>(f.bf.size(), 133));
  return bytes;
}

// An alert record: the 36-byte header (severity at 8, format at 12, data
// length at 32), the data, then the text and its NUL.
inline std::vector<unsigned char> AlertBytes(uint32_t severity, uint32_t format,
                                             const std::vector<unsigned char>& data,
                                             const std::string& text) {
  std::vector<unsigned char> bytes(36 + data.size() + text.size() + 1, 0);
  PutU32(bytes, 8, severity);
  PutU32(bytes, 12, format);
  PutU32(bytes, 32, static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), bytes.begin() + 36);
  std::copy(text.begin(), text.end(), bytes.begin() + 36 + data.size());
  return bytes;
}

// A record in a cache item, inside the hand-out bracket while it lives.
class RecordItem {
 public:
  RecordItem(uint32_t type, const std::vector<unsigned char>& bytes) : item_(new CacheItem) {
    item_->type = type;
    item_->length = static_cast<uint32_t>(bytes.size());
    item_->data = new char[bytes.size()];
    memcpy(item_->data, bytes.data(), bytes.size());
    BeginAddUsers(item_);
  }
  ~RecordItem() { EndAddUsers(item_); }
  RecordItem(const RecordItem&) = delete;
  RecordItem& operator=(const RecordItem&) = delete;

  CacheItem* get() const { return item_; }

 private:
  CacheItem* item_;
};

#endif  // ZEB_TESTS_ELEMENTS_RECORD_ITEMS_H_
