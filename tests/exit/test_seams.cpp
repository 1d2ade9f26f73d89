// The seams of the exit library's test build: the wait scale,
// ZEB_WAIT_SCALE (1 to 1000) of the process that loads it, read once; and
// how long a record's write trusts the last test of the agent's life,
// ZEB_LIFE_CHECK_MS (0 to 3600000, read once): by default 0, a test at each
// record; an hour makes a process write on into the queue of an agent that
// has ended, as the shipped library does for up to its period.
#include <chrono>
#include <cstdlib>

#include "exit/exit_anchor.h"
#include "foundation/sysv/zeb_semaphore.h"

namespace {

// The value of the environment variable name when it lies within [low,
// high], else fallback.
long Setting(const char* name, long low, long high, long fallback) {
  const char* text = getenv(name);
  long value = text != nullptr ? strtol(text, nullptr, 10) : fallback;
  return value >= low && value <= high ? value : fallback;
}

}  // namespace

std::chrono::milliseconds AgentLifeCheck() {
  static const long period = Setting("ZEB_LIFE_CHECK_MS", 0, 3600000, 0);
  return std::chrono::milliseconds{period};
}

long SemWaitScale() {
  static const long scale = Setting("ZEB_WAIT_SCALE", 1, 1000, 1);
  return scale;
}
