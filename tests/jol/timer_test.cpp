// Framework timers: repetition, cancelling (also while a handler runs and from
// a handler), the error handler, bad arguments and cancelling all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/jol/jol.h"
#include "tests/jol/jol_test_env.h"
#include "tests/support/thread_state.h"

namespace {

// Counts the expiries of a timer; the spec's user data points here.
struct Ticks {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool cancelled = false;       // set by the test once cancel returned
  bool ran_after_cancel = false;

  // Waits until count reaches n; false after a generous deadline.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(30), [&] { return count >= n; });
  }
};

QNRA_Timerspec* Count(QNRA_Timerspec* spec) {
  auto* ticks = static_cast<Ticks*>(spec->user_data);
  std::lock_guard<std::mutex> hold(ticks->mutex);
  if (ticks->cancelled) ticks->ran_after_cancel = true;
  ++ticks->count;
  ticks->changed.notify_all();
  return spec;
}

QNRA_Timerspec Spec(const char* name, Ticks* ticks, QNRA_TimerHandler handler = Count,
                    QNRA_TimerHandler error_handler = nullptr) {
  return QNRA_Timerspec{1, 0, name, handler, error_handler, ticks};
}

const QNRA_Timeval kOneSecond{1, 0};  // 1 ms at the tests' time scale

// Lets the timer thread run n expiries of a witness timer: any timer that is
// still armed with the same period would expire in between.
void LetTimeRun(int n) {
  Ticks witness;
  QNRA_Timerspec spec = Spec("witness", &witness);
  ASSERT_EQ(QNRA_add_timer(&spec, &kOneSecond), 0);
  ASSERT_TRUE(witness.WaitFor(n));
  ASSERT_EQ(QNRA_cancel_timer(&spec), 0);
}

TEST(Timer, RepeatsUntilCancelled) {
  Ticks ticks;
  QNRA_Timerspec spec = Spec("repeat", &ticks);
  ASSERT_EQ(QNRA_add_timer(&spec, &kOneSecond), 0);
  ASSERT_TRUE(ticks.WaitFor(3));
  ASSERT_EQ(QNRA_cancel_timer(&spec), 0);
  {
    std::lock_guard<std::mutex> hold(ticks.mutex);
    ticks.cancelled = true;
  }
  LetTimeRun(5);
  EXPECT_FALSE(ticks.ran_after_cancel);
  EXPECT_EQ(QNRA_cancel_timer(&spec), JOL_NOT_FOUND);
}

// A handler that waits until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  bool left = false;
};

QNRA_Timerspec* WaitAtGate(QNRA_Timerspec* spec) {
  auto* gate = static_cast<Gate*>(spec->user_data);
  std::unique_lock<std::mutex> hold(gate->mutex);
  gate->entered = true;
  gate->changed.notify_all();
  gate->changed.wait(hold, [&] { return gate->open; });
  gate->left = true;
  return spec;
}

TEST(Timer, CancelWaitsForARunningHandler) {
  Gate gate;
  QNRA_Timerspec spec{1, 0, "gate", WaitAtGate, nullptr, &gate};
  ASSERT_EQ(QNRA_add_timer(&spec, &kOneSecond), 0);
  {
    std::unique_lock<std::mutex> hold(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(hold, std::chrono::seconds(30), [&] { return gate.entered; }));
  }
  bool left_when_cancelled = false;
  std::atomic<pid_t> cancelling{0};
  std::thread canceller([&] {
    cancelling = ThisThread();
    EXPECT_EQ(QNRA_cancel_timer(&spec), 0);
    std::lock_guard<std::mutex> hold(gate.mutex);
    left_when_cancelled = gate.left;
  });
  // The gate opens once the cancel waits (or, wrongly, has returned).
  ASSERT_TRUE(WaitUntil([&] { return cancelling != 0; }, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitUntilAsleepOrEnded(cancelling));
  {
    std::lock_guard<std::mutex> hold(gate.mutex);
    gate.open = true;
    gate.changed.notify_all();
  }
  canceller.join();
  EXPECT_TRUE(left_when_cancelled);
}

QNRA_Timerspec* CancelSelf(QNRA_Timerspec* spec) {
  auto* ticks = static_cast<Ticks*>(spec->user_data);
  EXPECT_EQ(QNRA_cancel_timer(spec), 0);
  Count(spec);
  std::lock_guard<std::mutex> hold(ticks->mutex);
  ticks->cancelled = true;
  return spec;
}

TEST(Timer, HandlerMayCancelItsOwnTimer) {
  Ticks ticks;
  QNRA_Timerspec spec = Spec("self", &ticks, CancelSelf);
  ASSERT_EQ(QNRA_add_timer(&spec, &kOneSecond), 0);
  ASSERT_TRUE(ticks.WaitFor(1));
  LetTimeRun(5);
  EXPECT_EQ(ticks.count, 1);
  EXPECT_FALSE(ticks.ran_after_cancel);
}

QNRA_Timerspec* Throw(QNRA_Timerspec*) { throw std::runtime_error("handler fault"); }

TEST(Timer, FaultInHandlerCallsTheErrorHandler) {
  Ticks errors;
  QNRA_Timerspec spec = Spec("faulty", &errors, Throw, Count);
  ASSERT_EQ(QNRA_add_timer(&spec, &kOneSecond), 0);
  ASSERT_TRUE(errors.WaitFor(2));  // the timer goes on after a fault
  ASSERT_EQ(QNRA_cancel_timer(&spec), 0);
}

TEST(Timer, BadArgumentsAreRefused) {
  Ticks ticks;
  QNRA_Timerspec spec = Spec("bad", &ticks);
  QNRA_Timerspec no_handler = Spec("bad", &ticks, nullptr);
  const QNRA_Timeval zero{0, 0};
  EXPECT_EQ(QNRA_add_timer(nullptr, &kOneSecond), JOL_BAD_ARGUMENT);
  EXPECT_EQ(QNRA_add_timer(&spec, nullptr), JOL_BAD_ARGUMENT);
  EXPECT_EQ(QNRA_add_timer(&spec, &zero), JOL_BAD_ARGUMENT);
  EXPECT_EQ(QNRA_add_timer(&no_handler, &kOneSecond), JOL_BAD_ARGUMENT);
  EXPECT_EQ(QNRA_cancel_timer(nullptr), JOL_BAD_ARGUMENT);
  EXPECT_EQ(QNRA_cancel_timer(&spec), JOL_NOT_FOUND);
}

TEST(Timer, CancelAllDisarmsEveryTimerAndLaterTimersStillRun) {
  Ticks a, b;
  QNRA_Timerspec spec_a = Spec("a", &a), spec_b = Spec("b", &b);
  const QNRA_Timeval long_period{3600, 0};
  ASSERT_EQ(QNRA_add_timer(&spec_a, &kOneSecond), 0);
  ASSERT_EQ(QNRA_add_timer(&spec_b, &long_period), 0);
  ASSERT_TRUE(a.WaitFor(1));
  jol::CancelAllTimers();
  EXPECT_EQ(QNRA_cancel_timer(&spec_a), JOL_NOT_FOUND);
  EXPECT_EQ(QNRA_cancel_timer(&spec_b), JOL_NOT_FOUND);
  {
    std::lock_guard<std::mutex> hold(a.mutex);
    a.cancelled = true;
  }
  LetTimeRun(3);
  EXPECT_FALSE(a.ran_after_cancel);
}

}  // namespace
