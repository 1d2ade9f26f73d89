// The end of the agent process after a failure that it cannot serve past.
#include <gtest/gtest.h>

#include "agent/process_exit.h"
#include "foundation/base/zeb_log.h"
#include "tests/foundation/test_support.h"

namespace {

TEST(ProcessExitDeathTest, EndsNonZeroAfterTheOperatorMessage) {
  TempLogFolder log;
  zebLogOk();
  EXPECT_EXIT(EndAgentProcess(), ::testing::ExitedWithCode(ZEB_FAILURE_EXIT_STATUS), "");
  std::vector<std::string> lines = log.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ZEBYDERR Process Exiting 1 zebapipe");
}

}  // namespace
