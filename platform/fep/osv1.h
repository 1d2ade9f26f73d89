// The framework's environment and time services.
#ifndef ZEB_PLATFORM_FEP_OSV1_H_
#define ZEB_PLATFORM_FEP_OSV1_H_

#include <cstdint>

// A point in time: seconds since 1970-01-01 00:00:00 UTC and nanoseconds.
struct OSV1_TIME {
  int64_t seconds;
  int32_t nanoseconds;
};

// The value of the environment variable name, or defaultValue when it is not
// set (a variable set to the empty text gives the empty text).
const char* OSV1_GetEnv(const char* name, const char* defaultValue);

// Sleeps for the given number of seconds; a signal does not shorten it.
void OSV1_Sleep(unsigned seconds);

// Stores the current time. Returns 0, or -1 when the clock cannot be read.
int OSV1_GetTime(OSV1_TIME* now);

#endif  // ZEB_PLATFORM_FEP_OSV1_H_
