// The process-wide table of directory entries held for directory records.
#include "platform/wyd/wyd_dir_record.h"

#include <map>
#include <mutex>

namespace {

// The mutex guards both the map and next. Elements of a std::map stay in place while others come
// and go, so a text handed out by wydDirGetValueEx outlives the lock, up to the release of its own
// entry.
struct HeldEntries {
  std::mutex mutex;
  std::map<uint32_t, wydFreeForm> entries;
  uint32_t next = 1;
};

HeldEntries& held() {
  static HeldEntries table;
  return table;
}

}  // namespace

int wydDirHoldEntry(const wydFreeForm& entry, WYDDIRRECORD* record) {
  HeldEntries& table = held();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The first handle is 1 and next becomes 2. After handle 0xFFFFFFFF next wraps to 0, which the
  // loop skips.
  uint32_t handle = table.next;
  // Handles are never 0, and a handle still in use is never given twice.
  while (handle == 0 || table.entries.count(handle) != 0) ++handle;
  table.next = handle + 1;
  wydFreeForm& copy = table.entries[handle];
  copy = entry;
  record->filled = 1;
  record->reserved = 0;
  record->handle = handle;
  return 1;
}

int wydDirReleaseEntry(uint32_t handle) {
  HeldEntries& table = held();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.entries.erase(handle) == 1 ? 1 : 0;
}

int wydDirGetValueEx(const void* context, const char* attr, unsigned long index, char** value) {
  if (value == nullptr) return 0;
  *value = nullptr;
  const auto* record = static_cast<const WYDDIRRECORD*>(context);
  if (record == nullptr || record->filled != 1 || attr == nullptr) return 0;
  HeldEntries& table = held();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(record->handle);
  if (it == table.entries.end()) return 0;
  // An absent attribute counts 0 values, so it ends here and getAttrValue below cannot return
  // null.
  if (index >= static_cast<unsigned long>(it->second.getAttrCount(attr))) return 0;
  *value = it->second.getAttrValue(attr)[index];
  return 1;
}
