// Environment and time services.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/fep/osv1.h"

namespace {

// Checks an environment lookup with a default, a wall-clock reading and a sleep against the C
// library's own calls. The lookup and clock tests stand alone. The sleep test shares this counter
// with its signal handler, so the counter has a type that a handler may write.
volatile sig_atomic_t alarms = 0;

TEST(Osv1, GetEnvGivesTheValueOrTheDefault) {
  unsetenv("OSV1_TEST_VAR");
  EXPECT_STREQ(OSV1_GetEnv("OSV1_TEST_VAR", "30"), "30");
  setenv("OSV1_TEST_VAR", "45", 1);
  EXPECT_STREQ(OSV1_GetEnv("OSV1_TEST_VAR", "30"), "45");
  setenv("OSV1_TEST_VAR", "", 1);
  EXPECT_STREQ(OSV1_GetEnv("OSV1_TEST_VAR", "30"), "");
  unsetenv("OSV1_TEST_VAR");
}

// Seconds of the precise clock (time() may lag behind it).
int64_t Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

TEST(Osv1, GetTimeIsNow) {
  OSV1_TIME now{};
  int64_t before = Now();
  ASSERT_EQ(OSV1_GetTime(&now), 0);
  // Clock readings on both sides bracket the result, so a second that turns over during the call
  // does not fail the test.
  int64_t after = Now();
  EXPECT_GE(now.seconds, before);
  EXPECT_LE(now.seconds, after);
  EXPECT_GE(now.nanoseconds, 0);
  EXPECT_LT(now.nanoseconds, 1000000000);
}

void NoteAlarm(int) { alarms = alarms + 1; }

// A signal that comes during the sleep does not shorten it.
TEST(Osv1, SleepLastsItsSecondsThroughASignal) {
  struct sigaction action = {};
  action.sa_handler = NoteAlarm;
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  alarms = 0;
  // The zero interval keeps the timer from repeating: one alarm, 200 ms into the one-second sleep.
  const itimerval tick = {{0, 0}, {0, 200000}};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(setitimer(ITIMER_REAL, &tick, nullptr), 0);
  OSV1_Sleep(1);
  const auto slept = std::chrono::steady_clock::now() - start;
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(alarms, 1);
  EXPECT_GE(slept, std::chrono::seconds(1));
}

}  // namespace
