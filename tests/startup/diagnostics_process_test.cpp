// TRACE and SNAPSHOT on a running test agent: the dynamic trace toggles once
// per command, the snapshot goes to the SS file only, and the files of the
// previous run move to generation 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/startup/agent_sandbox.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Diagnostics, EachTraceCommandTogglesTheDynamicTrace) {
  AgentSandbox sandbox;
  pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent));
  EXPECT_EQ(sandbox.Forward({"TRACE"}), 0);
  EXPECT_EQ(sandbox.Forward({"trace"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor([&] { return Contains(sandbox.Log("testhost.startup_test_agent.DT0"), "Tracing Off"); }));
  const std::string dynamic = sandbox.Log("testhost.startup_test_agent.DT0");
  EXPECT_LT(dynamic.find("Tracing On"), dynamic.find("Tracing Off"));

  EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor(
      [&] { return Contains(sandbox.Log("testhost.startup_test_agent.SS0"), "test agent snapshot: dynamic trace 0"); }));
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

TEST(Diagnostics, SnapshotGoesToTheSnapshotFileOnly) {
  AgentSandbox sandbox;
  pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent));
  EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor(
      [&] { return Contains(sandbox.Log("testhost.startup_test_agent.SS0"), "test agent snapshot: dynamic trace 0"); }));
  // With the dynamic trace on, the snapshot still goes to the SS file only.
  EXPECT_EQ(sandbox.Forward({"TRACE"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor([&] { return Contains(sandbox.Log("testhost.startup_test_agent.DT0"), "Tracing On"); }));
  EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor(
      [&] { return Contains(sandbox.Log("testhost.startup_test_agent.SS0"), "test agent snapshot: dynamic trace 1"); }));
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0);
  EXPECT_FALSE(Contains(sandbox.Log("testhost.startup_test_agent.DT0"), "test agent snapshot"));
  EXPECT_FALSE(Contains(sandbox.Output(agent), "test agent snapshot"));
  EXPECT_TRUE(sandbox.NothingLeft());
}

TEST(Diagnostics, FilesOfThePreviousRunMoveToGenerationOne) {
  AgentSandbox sandbox;
  sandbox.Set("JOL_HOSTNAME", "node-1.lan");
  pid_t first = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(first));
  EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor(
      [&] { return Contains(sandbox.Log("node_1_lan.startup_test_agent.SS0"), "test agent snapshot"); }));
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(first), 0);
  // The filter was suspended again after the snapshot: nothing reached the
  // default store. The output holds only the lines that tell where the
  // agent's files are.
  std::string output = sandbox.Output(first);
  for (const char* place : {"home ", "log ", "control socket "}) {
    const size_t at = output.find(std::string("startup_test_agent: ") + place);
    ASSERT_NE(at, std::string::npos) << output;
    output.erase(at, output.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(output, "");

  pid_t second = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(second));
  EXPECT_TRUE(Contains(sandbox.Log("node_1_lan.startup_test_agent.SS1"), "test agent snapshot"));
  EXPECT_EQ(sandbox.Log("node_1_lan.startup_test_agent.SS0"), "");
  EXPECT_TRUE(std::filesystem::exists(sandbox.folder() / "log/node_1_lan.startup_test_agent.DT1"));
  EXPECT_EQ(ModeOf(sandbox.folder() / "log/node_1_lan.startup_test_agent.DT0") & 07777, 0640u);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(second), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

// The platform agent and the directory agent of one host, started one after
// the other, each keep their own trace files: the second start moves none
// of the first one's, and the first one's next snapshot lands in its file.
TEST(Diagnostics, TwoKindsOfAgentKeepTheirOwnFiles) {
  AgentSandbox sandbox;
  const std::string platformAgent = sandbox.folder() / "zebapipe";
  const std::string directoryAgent = sandbox.folder() / "zebadir";
  std::filesystem::create_symlink(TEST_AGENT_PATH, platformAgent);
  std::filesystem::create_symlink(TEST_AGENT_PATH, directoryAgent);
  pid_t platform = sandbox.Start({}, platformAgent);
  ASSERT_TRUE(sandbox.WaitReady(platform));
  EXPECT_EQ(sandbox.Run({"SNAPSHOT"}, nullptr, platformAgent), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor(
      [&] { return Contains(sandbox.Log("testhost.zebapipe.SS0"), "test agent snapshot"); }));

  pid_t directory = sandbox.Start({}, directoryAgent);
  ASSERT_TRUE(sandbox.WaitReady(directory));
  EXPECT_EQ(sandbox.Log("testhost.zebadir.SS0"), "");
  EXPECT_FALSE(std::filesystem::exists(sandbox.folder() / "log/testhost.zebapipe.SS1"));
  EXPECT_EQ(sandbox.Run({"SNAPSHOT"}, nullptr, platformAgent), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor([&] {
    const std::string text = sandbox.Log("testhost.zebapipe.SS0");
    return text.find("test agent snapshot") != text.rfind("test agent snapshot");
  }));
  EXPECT_EQ(sandbox.Log("testhost.zebadir.SS0"), "");

  EXPECT_EQ(sandbox.Run({"SHUTDOWN"}, nullptr, directoryAgent), 0);
  EXPECT_EQ(sandbox.Run({"SHUTDOWN"}, nullptr, platformAgent), 0);
  EXPECT_EQ(sandbox.Wait(directory), 0);
  EXPECT_EQ(sandbox.Wait(platform), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

}  // namespace
