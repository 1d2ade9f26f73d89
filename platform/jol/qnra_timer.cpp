// The timer thread: one thread serves every armed timer in due order.
#include "platform/jol/qnra_timer.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/jol/jol_codes.h"
#include "platform/jol/jol_settings.h"
#include "platform/jol/uvo_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the armed timers in a map keyed by spec and runs their handlers one after another on a
// single worker thread, started when the first timer is armed. Arming, cancelling and firing
// change the map under mutex_ and wake the worker, which looks for the earliest due time afresh
// after each wait. Handlers run with mutex_ released, so they may arm or cancel timers themselves.
// running_ and finished_ let a canceller on another thread wait out a handler in progress.
class TimerService {
 public:
  int Add(QNRA_Timerspec* spec, uint32_t seconds);
  int Cancel(QNRA_Timerspec* spec);
  void CancelAll();
  int FireNow(const char* name);

 private:
  struct Timer {
    Clock::duration period;
    Clock::time_point due;
  };

  void Run();
  static void Fire(QNRA_Timerspec* spec);
  bool OnTimerThread() const {
    return std::this_thread::get_id() == worker_id_;
  }
  // Needs mutex_ held: Run blocks on it until the caller lets go, so worker_id_ is set before a
  // handler can reach OnTimerThread.
  void StartWorker() {
    worker_ = std::thread([this] { Run(); });
    worker_id_ = worker_.get_id();
  }

  std::mutex cancel_all_mutex_;  // one CancelAll at a time
  std::mutex mutex_;             // everything below
  std::condition_variable wake_;      // timers changed or stop asked
  std::condition_variable finished_;  // a handler call ended
  std::map<QNRA_Timerspec*, Timer> timers_;
  QNRA_Timerspec* running_ = nullptr;
  std::thread worker_;
  std::thread::id worker_id_;  // kept while a stopping worker finishes
  bool stopping_ = false;
};

// The service lives as long as the process: its thread may still run at exit.
TimerService& Service() {
  static TimerService* service = new TimerService;
  return *service;
}

int TimerService::Add(QNRA_Timerspec* spec, uint32_t seconds) {
  auto period = jol::ScaledPeriod(seconds);
  std::lock_guard<std::mutex> hold(mutex_);
  timers_[spec] = Timer{period, Clock::now() + period};
  // While CancelAll joins the old worker none is started here; CancelAll starts one afterwards if
  // timers were added meanwhile.
  if (!worker_.joinable() && !stopping_) StartWorker();
  wake_.notify_all();
  return JOL_OK;
}

int TimerService::Cancel(QNRA_Timerspec* spec) {
  std::unique_lock<std::mutex> hold(mutex_);
  bool armed = timers_.erase(spec) > 0;
  wake_.notify_all();
  // A handler that cancels a timer is itself on the worker, so waiting here would be waiting for
  // itself.
  if (!OnTimerThread())
    finished_.wait(hold, [&] { return running_ != spec; });
  return armed ? JOL_OK : JOL_NOT_FOUND;
}

void TimerService::CancelAll() {
  std::lock_guard<std::mutex> serial(cancel_all_mutex_);
  std::thread worker;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    timers_.clear();
    if (OnTimerThread()) return;  // a handler asked: its thread goes on
    stopping_ = true;
    // Moved out so that the join runs without mutex_, which the worker needs to leave Run.
    worker = std::move(worker_);
    wake_.notify_all();
  }
  if (worker.joinable()) worker.join();
  std::lock_guard<std::mutex> hold(mutex_);
  stopping_ = false;
  worker_id_ = std::thread::id();
  if (!timers_.empty()) StartWorker();
}

int TimerService::FireNow(const char* name) {
  std::lock_guard<std::mutex> hold(mutex_);
  int fired = 0;
  for (auto& [spec, timer] : timers_) {
    if (spec->name == nullptr || strcmp(spec->name, name) != 0) continue;
    // Run adds the period to this time, so a 60 s timer fired at second 10 is next due at second
    // 70.
    timer.due = Clock::now();
    ++fired;
  }
  wake_.notify_all();
  return fired;
}

void TimerService::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      wake_.wait(hold);
      continue;
    }
    auto next = timers_.begin();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due < next->second.due) next = it;
    auto now = Clock::now();
    if (next->second.due > now) {
      Clock::time_point due = next->second.due;  // the timer may go while we wait
      wake_.wait_until(hold, due);
      continue;
    }
    QNRA_Timerspec* spec = next->first;
    Timer& timer = next->second;
    // Rescheduled before the unlock, since the handler may cancel the timer and erase this entry.
    // With a 5 s period, due at 10 but served at 27, due becomes 15 and then 32.
    timer.due += timer.period;
    if (timer.due <= now) timer.due = now + timer.period;  // no burst after a stall
    running_ = spec;
    hold.unlock();
    Fire(spec);
    hold.lock();
    running_ = nullptr;
    finished_.notify_all();
  }
}

// An exception that left the worker's thread function would end the process, so both handlers are
// guarded.
void TimerService::Fire(QNRA_Timerspec* spec) {
  try {
    spec->handler(spec);
  } catch (...) {
    if (!spec->error_handler) {
      QNUVO_insert_log("JOLTIMER", "Timer handler failed:", spec->name);
      return;
    }
    try {
      spec->error_handler(spec);
    } catch (...) {
      QNUVO_insert_log("JOLTIMER", "Timer error handler failed:", spec->name);
    }
  }
}

}  // namespace

int QNRA_add_timer(QNRA_Timerspec* spec, const QNRA_Timeval* time) {
  // A zero period would otherwise become 1 ms in ScaledPeriod.
  if (!spec || !spec->handler || !time || time->seconds == 0)
    return JOL_BAD_ARGUMENT;
  return Service().Add(spec, time->seconds);
}

int QNRA_cancel_timer(QNRA_Timerspec* spec) {
  if (!spec) return JOL_BAD_ARGUMENT;
  return Service().Cancel(spec);
}

namespace jol {

void CancelAllTimers() { Service().CancelAll(); }

int FireTimersNow(const char* name) { return name != nullptr ? Service().FireNow(name) : 0; }

}  // namespace jol
