// Environment and time services over the C library.
#include "platform/fep/osv1.h"

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <thread>

const char* OSV1_GetEnv(const char* name, const char* defaultValue) {
  const char* value = getenv(name);
  return value != nullptr ? value : defaultValue;
}

void OSV1_Sleep(unsigned seconds) {
  // sleep_for resumes after an interruption with the time that remains.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

int OSV1_GetTime(OSV1_TIME* now) {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  now->seconds = ts.tv_sec;
  now->nanoseconds = static_cast<int32_t>(ts.tv_nsec);
  return 0;
}
