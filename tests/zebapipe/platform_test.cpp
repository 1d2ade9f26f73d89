// The real zebapipe serving stand-in platform processes that load the real
// exit library: records of every kind reach its routers, a shutdown with
// processes connected ends every router and leaves nothing, and a process
// killed while the agent runs is cleaned up while the agent serves on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// Records of every kind, as the stand-in platform process sends them:
// performance, end-to-end, in-flight, workflow and alert. In-flight records
// name their return address: the agent publishes none yet.
const std::vector<std::string> kRecords = {"perf 2", "ete 3", "inflight 5 catcher http://h:1",
                                           "inflight 7 catcher http://h:1 routes 2",
                                           "alert 2 16 attention"};

// What the routers hand to their cache threads appears in the router trace.
constexpr char kRouterTrace[] = "ZEB.agent.router";
constexpr char kHandedOver[] = "Cache data type = ";

struct Connected {
  const char* type;
  const char* name;
};

constexpr Connected kProcesses[] = {
    {"business", "QUOTES"}, {"bridge", "ORDERBRIDGE"}, {"client", "ORDERCLIENT"}};

// Key files of the killed process itself (its own ready Notify) are its own:
// the next start of any process of the prefix removes them.
std::string WithoutFilesOf(pid_t pid, const std::string& leftovers) {
  std::string kept, line;
  const std::string mark = "." + std::to_string(pid) + ".";
  for (char c : leftovers) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!Contains(line, mark)) kept += line + "\n";
    line.clear();
  }
  return kept;
}

TEST(Platform, ShutdownWithConnectedProcessesEndsEveryRouter) {
  ZebapipeSandbox sandbox;
  sandbox.Set("FEP_TRACE", kRouterTrace);
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  std::vector<PlatformProcess*> processes;
  for (const Connected& process : kProcesses) {
    PlatformProcess* platform = sandbox.StartPlatform(process.type, process.name);
    ASSERT_NE(platform, nullptr) << process.name;
    ASSERT_EQ(platform->Call("initialize"), "initialize 1") << process.name;
    for (const std::string& record : kRecords)
      EXPECT_EQ(platform->Call(record).rfind(record.substr(0, record.find(' ')) + " 1", 0), 0u)
          << process.name << ": " << record;
    processes.push_back(platform);
  }
  const int sent = static_cast<int>(processes.size() * kRecords.size());
  EXPECT_TRUE(sandbox.WaitForOutput(agent, kHandedOver, sent)) << sandbox.Output(agent);
  sandbox.NoteObjects();

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  for (PlatformProcess* platform : processes) {
    EXPECT_EQ(platform->Call("terminate"), "terminate 1");
    EXPECT_EQ(platform->Call("exit"), "");
    EXPECT_EQ(platform->Wait(), 0);
  }
  EXPECT_EQ(sandbox.Leftovers(), "");
}

TEST(Platform, AProcessKilledWhileTheAgentRunsIsCleanedUp) {
  ZebapipeSandbox sandbox;
  sandbox.Set("FEP_TRACE", kRouterTrace);
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  PlatformProcess* victim = sandbox.StartPlatform("business", "QUOTES");
  ASSERT_NE(victim, nullptr);
  ASSERT_EQ(victim->Call("initialize"), "initialize 1");
  ASSERT_EQ(victim->Call("perf 1"), "perf 1");
  ASSERT_TRUE(sandbox.WaitForOutput(agent, kHandedOver, 1)) << sandbox.Output(agent);
  sandbox.NoteObjects();
  const pid_t victimPid = victim->Pid();
  victim->Kill();
  EXPECT_EQ(victim->Wait(), 128 + SIGKILL);

  // The agent serves on: a new process registers and its records arrive.
  PlatformProcess* next = sandbox.StartPlatform("business", "QUOTES");
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->Call("initialize"), "initialize 1");
  ASSERT_EQ(next->Call("perf 1"), "perf 1");
  EXPECT_TRUE(sandbox.WaitForOutput(agent, kHandedOver, 2)) << sandbox.Output(agent);
  EXPECT_TRUE(sandbox.Running(agent));
  sandbox.NoteObjects();
  EXPECT_EQ(next->Call("terminate"), "terminate 1");
  EXPECT_EQ(next->Call("exit"), "");
  EXPECT_EQ(next->Wait(), 0);

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(WithoutFilesOf(victimPid, sandbox.Leftovers()), "");
}

}  // namespace
