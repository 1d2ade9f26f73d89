// Environment and time services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/fep/osv1.h"

namespace {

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
  int64_t after = Now();
  EXPECT_GE(now.seconds, before);
  EXPECT_LE(now.seconds, after);
  EXPECT_GE(now.nanoseconds, 0);
  EXPECT_LT(now.nanoseconds, 1000000000);
}

TEST(Osv1, SleepOfZeroReturns) { OSV1_Sleep(0); }

}  // namespace
