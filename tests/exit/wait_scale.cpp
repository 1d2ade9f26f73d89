// The wait scale of the exit library's test build: ZEB_WAIT_SCALE (1 to
// 1000) of the process that loads it, read once.
#include <cstdlib>

#include "foundation/zeb_semaphore.h"

long SemWaitScale() {
  static const long scale = [] {
    const char* text = getenv("ZEB_WAIT_SCALE");
    long value = text != nullptr ? strtol(text, nullptr, 10) : 1;
    return value >= 1 && value <= 1000 ? value : 1;
  }();
  return scale;
}
