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

TEST(Osv1, GetTimeIsNow) {
  OSV1_TIME now{};
  time_t before = time(nullptr);
  ASSERT_EQ(OSV1_GetTime(&now), 0);
  time_t after = time(nullptr);
  EXPECT_GE(now.seconds, before);
  EXPECT_LE(now.seconds, after);
  EXPECT_GE(now.nanoseconds, 0);
  EXPECT_LT(now.nanoseconds, 1000000000);
}

TEST(Osv1, SleepOfZeroReturns) { OSV1_Sleep(0); }

}  // namespace
