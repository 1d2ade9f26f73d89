// The agent's timers in-process, on the framework's real timer thread with a
// fast time scale: each expiry runs the timer's work on a pool thread, a
// timer created again under the same pointer replaces the old one, and names
// without work are reported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "foundation/base/zeb_log.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/base/zeb_thread_pool.h"
#include "platform/fep/trc1.h"
#include "platform/jol/uvo_log.h"
#include "tests/zebapipe/zebapipe_sandbox.h"
#include "zebapipe/zeb_timers.h"

// The snapshot hook of the program, which these tests are not.
void Print() {}

namespace {

// Collects the trace records of the timers' work routines.
class WorkTrace {
 public:
  WorkTrace() {
    TRC1_RegisterStore(kStore, sizeof kStore - 1, this, Write, -1);
    TRC1_FilterHandle filter;
    TRC1_NewFilter(&filter, TRC1_LEVEL_ENTRY_EXIT, {kUnits, sizeof kUnits - 1, 0}, 1, 0, nullptr);
  }

  int Entries(const std::string& routine) {
    std::lock_guard<std::mutex> hold(mutex_);
    return CountOf(text_, "Entry " + routine + "\n");
  }

 private:
  static constexpr char kStore[] = "TIMERTEST";
  static constexpr char kUnits[] = "ZEB.agent.timerwork";

  static void Write(void* handle, char* text, unsigned length, ...) {
    auto* trace = static_cast<WorkTrace*>(handle);
    std::lock_guard<std::mutex> hold(trace->mutex_);
    trace->text_.append(text, length).push_back('\n');
  }

  std::mutex mutex_;
  std::string text_;
};

class TimerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QNUVO_LOG_PATH", folder_.path().c_str(), 1);
    setenv("JOL_TIME_SCALE", "1000", 1);
    zebLogOk();
    SetTimerWork(AgentTimerWork());
    trace_ = new WorkTrace;
  }

  static std::string Log() { return ReadFile(QNUVO_log_file()); }

  static inline TempFolder folder_;
  static inline WorkTrace* trace_ = nullptr;
};

TEST_F(TimerTest, EachExpiryRunsTheWorkOnAPoolThread) {
  const int before = trace_->Entries("DirectoryChecker");
  QNRA_Timerspec* timer = nullptr;
  CreateTimer("Directory", timer, 60, nullptr);
  ASSERT_NE(timer, nullptr);
  EXPECT_STREQ(timer->name, "Directory");
  EXPECT_EQ(timer->interval, 60u);
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return trace_->Entries("DirectoryChecker") >= before + 3; }));
  DeleteTimer(timer);
  EXPECT_EQ(timer, nullptr);
  WaitForTimerWork();
}

// Were the replaced timer still armed, the framework would call the handler
// with freed memory, which the sanitizers report.
TEST_F(TimerTest, CreatingATimerAgainReplacesIt) {
  const int before = trace_->Entries("ActivityChecker");
  QNRA_Timerspec* timer = nullptr;
  CreateTimer("Activity", timer, 60, nullptr);
  CreateTimer("Activity", timer, 60, nullptr);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(QNRA_cancel_timer(timer), 0);  // the second one is armed
  const QNRA_Timeval period{60, 0};
  EXPECT_EQ(QNRA_add_timer(timer, &period), 0);
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return trace_->Entries("ActivityChecker") >= before + 3; }));
  DeleteTimer(timer);
  WaitForTimerWork();
}

TEST_F(TimerTest, NamesWithoutWorkAreReported) {
  const char* const names[] = {"performance", "ACTIVITY", "Directory ", ""};
  for (const char* name : names) {
    const int before = CountOf(Log(), "ZEBRC_FAILED_LOGIC");
    QNRA_Timerspec spec{60, 0, name, TimerHandler, TimerErrorHandler, nullptr};
    EXPECT_EQ(TimerHandler(&spec), &spec);
    EXPECT_EQ(CountOf(Log(), "ZEBRC_FAILED_LOGIC"), before + 1) << "'" << name << "'";
  }
  WaitForTimerWork();
}

TEST_F(TimerTest, TheErrorHandlerReports) {
  const int before = CountOf(Log(), "ZEBRC_FAILED_LOGIC");
  QNRA_Timerspec spec{60, 0, "Activity", TimerHandler, TimerErrorHandler, nullptr};
  EXPECT_EQ(TimerErrorHandler(&spec), &spec);
  EXPECT_EQ(CountOf(Log(), "ZEBRC_FAILED_LOGIC"), before + 1);
}

TEST_F(TimerTest, ATimerWithoutAPeriodIsRefused) {
  const int before = CountOf(Log(), "ZEBRC_FAILED_LOGIC");
  QNRA_Timerspec* timer = nullptr;
  CreateTimer("Activity", timer, 0, nullptr);
  EXPECT_EQ(timer, nullptr);
  EXPECT_EQ(CountOf(Log(), "ZEBRC_FAILED_LOGIC"), before + 1);
}

}  // namespace
