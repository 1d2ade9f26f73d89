// The elements' access to the agent's timers.
#include "elements/performance_timer.h"

#include <atomic>

namespace {

std::atomic<TimerCreate> creator{nullptr};
std::atomic<TimerDelete> remover{nullptr};

}  // namespace

void SetPerformanceTimers(TimerCreate create, TimerDelete remove) {
  creator = create;
  remover = remove;
}

void CreatePerformanceTimer(QNRA_Timerspec*& timer, unsigned long seconds, void* element) {
  // The pointer is loaded once into a local, so the one tested is the one called even if
  // SetPerformanceTimers stores another meanwhile. With none installed, timer stays as it was.
  if (TimerCreate create = creator.load()) create("Performance", timer, seconds, element);
}

void DeletePerformanceTimer(QNRA_Timerspec*& timer) {
  if (TimerDelete remove = remover.load()) remove(timer);
}
