// Creation and deletion of an agent's timers, the framework's callbacks,
// and the count of the work threads they start.
#include "foundation/startup/zeb_timers.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"

// Turns each expiry of a named timer into work on a pool thread. CreateTimer arms a timer with
// TimerHandler as its callback; the handler looks the name up in the table from SetTimerWork and
// starts RunWork with the matching routine and user data. A shared count, guarded by a mutex, goes
// up before a thread starts and down when its work ends. For shutdown, cancel the timers first and
// then call WaitForTimerWork, since a timer still armed could add work after the wait returned.
ZEB_TRACE_UNIT("ZEB.timers")

namespace {

// The program's table, set before the first timer is armed (arming a timer
// orders it before every expiry).
std::span<const ZebTimerWork> timerWork;

// The work threads that TimerHandler has started and that have not ended.
struct RunningWork {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;

  void Add() {
    std::lock_guard<std::mutex> hold(mutex);
    ++count;
  }
  void Done() {
    std::lock_guard<std::mutex> hold(mutex);
    if (--count == 0) ended.notify_all();
  }
  void WaitForNone() {
    std::unique_lock<std::mutex> hold(mutex);
    ended.wait(hold, [this] { return count == 0; });
  }
};

RunningWork& Running() {
  static RunningWork& running = *new RunningWork;  // outlives every pool thread
  return running;
}

// One expiry's work, handed to its pool thread.
struct WorkRun {
  ZebThreadRoutine routine;
  void* userData;
};

void* RunWork(void* argument) {
  auto* run = static_cast<WorkRun*>(argument);
  run->routine(run->userData);
  delete run;
  // Comes last, so that a waiter released by the count finds the routine finished with its user
  // data and the run freed.
  Running().Done();
  return nullptr;
}

void ReportUnknown(ZebSourcePlace where, const char* function, const QNRA_Timerspec* spec) {
  ZEB_FLOW("QNRA_Timerspec id = %s\n", spec != nullptr && spec->name != nullptr ? spec->name : "");
  ZEB_ERROR_AT(where, function, ZEBRC_FAILED_LOGIC, 0, ZEB_SEVERITY_ERROR);
}

}  // namespace

void SetTimerWork(std::span<const ZebTimerWork> work) { timerWork = work; }

void CreateTimer(const char* name, QNRA_Timerspec*& timer, unsigned long seconds, void* userData) {
  ZEB_ENTRY("CreateTimer");
  ZEB_ARGS("name = %s, seconds = %lu", name, seconds);
  DeleteTimer(timer);
  timer = new (std::nothrow) QNRA_Timerspec{static_cast<uint32_t>(seconds), 0, name, TimerHandler,
                                            TimerErrorHandler, userData};
  if (timer == nullptr) {
    ZEB_ERROR("CreateTimer", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
    return;
  }
  const QNRA_Timeval period{static_cast<uint32_t>(seconds), 0};
  const int result = QNRA_add_timer(timer, &period);
  if (result != 0) {
    ZEB_ERROR("CreateTimer", ZEBRC_FAILED_LOGIC, static_cast<unsigned long>(result),
              ZEB_SEVERITY_ERROR);
    // The framework did not take the timer, so it is freed without a cancel.
    delete timer;
    timer = nullptr;
  }
}

void DeleteTimer(QNRA_Timerspec*& timer) {
  if (timer == nullptr) return;
  // The cancel must precede the delete, because a handler still running reads the spec.
  QNRA_cancel_timer(timer);
  delete timer;
  timer = nullptr;
}

QNRA_Timerspec* TimerHandler(QNRA_Timerspec* spec) {
  ZEB_ENTRY("TimerHandler");
  for (const ZebTimerWork& work : timerWork) {
    // A null name matches nothing and ends in ReportUnknown; of duplicate names the first in the
    // table wins.
    if (spec->name == nullptr || strcmp(spec->name, work.timer) != 0) continue;
    auto* run = new (std::nothrow) WorkRun{work.routine, spec->user_data};
    if (run == nullptr) {
      ZEB_ERROR("TimerHandler", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
      return spec;
    }
    // Counted before the start: a quick thread could otherwise call Done first and take the count
    // from 0 to -1.
    Running().Add();
    zebThreadHandle handle;
    const int result =
        SThreadImpl::StartThreadX(handle, RunWork, run, __FILE_NAME__, __LINE__, work.routineName);
    if (result != ZEB_THREAD_OK) {
      // RunWork will not run, so its two closing duties, freeing the run and lowering the count,
      // fall here.
      delete run;
      Running().Done();
      ZEB_ERROR("TimerHandler", ZEBRC_FAILED_THREAD, static_cast<unsigned long>(result),
                ZEB_SEVERITY_ERROR);
    }
    return spec;
  }
  ReportUnknown(ZEB_HERE, "TimerHandler", spec);
  return spec;
}

QNRA_Timerspec* TimerErrorHandler(QNRA_Timerspec* spec) {
  ZEB_ENTRY("TimerErrorHandler");
  ReportUnknown(ZEB_HERE, "TimerErrorHandler", spec);
  return spec;
}

void WaitForTimerWork() { Running().WaitForNone(); }
