// The platform's directory record: what the platform's directory read
// callback fills for an exit, and wydDirGetValueEx reads.
//
// A platform process (the stand-in platform process) searches with the
// directory interface, holds the found entry with wydDirHoldEntry, which
// fills the record, and releases it through the record's handle word.
#ifndef ZEB_PLATFORM_WYD_WYD_DIR_RECORD_H_
#define ZEB_PLATFORM_WYD_WYD_DIR_RECORD_H_

#include <cstddef>
#include <cstdint>

#include "platform/wyd/wyd_entries.h"

// Three words, zero before the read.
struct WYDDIRRECORD {
  uint32_t filled;    // 1 once an entry is held
  uint32_t reserved;  // 0
  uint32_t handle;    // names the held entry; passed to the release
};
static_assert(sizeof(WYDDIRRECORD) == 12);
static_assert(offsetof(WYDDIRRECORD, filled) == 0);
static_assert(offsetof(WYDDIRRECORD, reserved) == 4);
static_assert(offsetof(WYDDIRRECORD, handle) == 8);

// Keeps a copy of entry for wydDirGetValueEx and fills record. Returns 1.
int wydDirHoldEntry(const wydFreeForm& entry, WYDDIRRECORD* record);

// Drops the copy that handle names. Returns 1 when there was one.
int wydDirReleaseEntry(uint32_t handle);

// Sets *value to value number index of attr of the held entry that the
// record (context) names, and returns non-zero; returns 0 with *value null
// when there is no such value. The text stays valid until the release.
int wydDirGetValueEx(const void* context, const char* attr, unsigned long index, char** value);

#endif  // ZEB_PLATFORM_WYD_WYD_DIR_RECORD_H_
