// Basic types of the platform's client toolkit shared by every deliverable.
#ifndef ZEB_PLATFORM_WYD_WYD_TYPES_H_
#define ZEB_PLATFORM_WYD_WYD_TYPES_H_

#include <cstddef>
#include <cstdint>

// The platform's time pair: seconds since 1970 and milliseconds, both
// unsigned 32-bit words, seconds first wherever it is stored.
struct WYDTIMESTAMP {
  uint32_t seconds;
  uint32_t milliseconds;
};
static_assert(sizeof(WYDTIMESTAMP) == 8);
static_assert(offsetof(WYDTIMESTAMP, seconds) == 0);
static_assert(offsetof(WYDTIMESTAMP, milliseconds) == 4);

#endif  // ZEB_PLATFORM_WYD_WYD_TYPES_H_
