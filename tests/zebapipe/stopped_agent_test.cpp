// The real zebapipe stopped (SIGSTOP) while a platform process that loads
// the shipped exit library starts: the process waits max_wait for it once,
// then counts its records lost at once; once the agent continues, it
// registers, and the agent logs the count and takes its records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>

#include <string>

#include "foundation/process/zeb_proc.h"
#include "foundation/sysv/zeb_common_area.h"
#include "testkit/stopped_process.h"
#include "tests/zebapipe/agent_area.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// The least max_wait that the agent takes: a registration waits this long
// for it, and it refuses one older than this less 10 s.
constexpr char kMaxWait[] = "15";
constexpr int kWrittenWhileStopped = 5;

// The agent's application table holds an entry of the process pid.
bool HoldsEntryOf(const ZebapipeSandbox& sandbox, pid_t pid) {
  CommonArea* area = AttachArea(sandbox);
  if (area == nullptr) return false;
  ApplicationEntry* table = AttachTable(area);
  bool held = false;
  for (uint32_t i = 0; table != nullptr && i < area->max_bc; ++i)
    held = held || ((table[i].flags & (NewInlineService | OldInlineService)) != 0 &&
                    PidOf(&table[i].info.process.id) == pid);
  if (table != nullptr) shmdt(table);
  shmdt(area);
  return held;
}

TEST(StoppedAgent, AProcessWaitsForItOnceAndRegistersOnceItContinues) {
  ZebapipeSandbox sandbox;
  sandbox.Set("ZEBAPMW", kMaxWait);
  sandbox.Set("FEP_TRACE", std::string(kRouterTrace) + ",ZEBS");
  const pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  ASSERT_TRUE(StopProcess(agent));

  PlatformProcess* platform = sandbox.StartPlatform("business", "QUOTES");
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->Call("initialize"), "initialize 1");
  for (int i = 0; i < kWrittenWhileStopped; ++i) EXPECT_EQ(platform->Call("perf 1"), "perf 1");
  EXPECT_EQ(platform->Call("status").rfind("status 1", 0), 0u);
  EXPECT_EQ(platform->Call("checkterm"), "checkterm 1 terminate=0");
  EXPECT_EQ(CountOf(platform->ErrorText(), "timed out"), 1) << platform->ErrorText();

  // The agent refuses the claim, older than it accepts by now, and frees
  // its entry; the next record registers anew and goes behind the count.
  kill(agent, SIGCONT);
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return !HoldsEntryOf(sandbox, platform->Pid()); }));
  const uint64_t before = RecordsHandedOver(sandbox.Output(agent));
  EXPECT_EQ(platform->Call("perf 2"), "perf 1");
  EXPECT_TRUE(WaitUntilHandedOver(sandbox, agent, before + 1)) << sandbox.Output(agent);
  EXPECT_TRUE(sandbox.WaitForLog("process " + std::to_string(platform->Pid()) + ": " +
                                 std::to_string(kWrittenWhileStopped) +
                                 " records dropped: written before the process could register"))
      << sandbox.FrameworkLog();
  EXPECT_EQ(CountOf(platform->ErrorText(), "timed out"), 1) << platform->ErrorText();

  EndProcess(platform);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
