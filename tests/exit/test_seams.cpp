// The seams of the exit library's test build: the wait scale,
// ZEB_WAIT_SCALE (1 to 1000) of the process that loads it, read once; and
// a record's write that tests the agent's life each time.
#include <chrono>
#include <cstdlib>

#include "exit/exit_anchor.h"
#include "foundation/zeb_semaphore.h"

std::chrono::milliseconds AgentLifeCheck() { return std::chrono::milliseconds{0}; }

long SemWaitScale() {
  static const long scale = [] {
    const char* text = getenv("ZEB_WAIT_SCALE");
    long value = text != nullptr ? strtol(text, nullptr, 10) : 1;
    return value >= 1 && value <= 1000 ? value : 1;
  }();
  return scale;
}
