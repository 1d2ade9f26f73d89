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
  ASSERT_TRUE(AgentSandbox::WaitFor([&] { return Contains(sandbox.Log("testhost.DT0"), "Tracing Off"); }));
  const std::string dynamic = sandbox.Log("testhost.DT0");
  EXPECT_LT(dynamic.find("Tracing On"), dynamic.find("Tracing Off"));

  EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor(
      [&] { return Contains(sandbox.Log("testhost.SS0"), "test agent snapshot: dynamic trace 0"); }));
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
      [&] { return Contains(sandbox.Log("testhost.SS0"), "test agent snapshot: dynamic trace 0"); }));
  // With the dynamic trace on, the snapshot still goes to the SS file only.
  EXPECT_EQ(sandbox.Forward({"TRACE"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor([&] { return Contains(sandbox.Log("testhost.DT0"), "Tracing On"); }));
  EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
  ASSERT_TRUE(AgentSandbox::WaitFor(
      [&] { return Contains(sandbox.Log("testhost.SS0"), "test agent snapshot: dynamic trace 1"); }));
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0);
  EXPECT_FALSE(Contains(sandbox.Log("testhost.DT0"), "test agent snapshot"));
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
      [&] { return Contains(sandbox.Log("node_1_lan.SS0"), "test agent snapshot"); }));
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(first), 0);
  // The filter was suspended again after the snapshot: nothing reached the
  // default store.
  EXPECT_EQ(sandbox.Output(first), "");

  pid_t second = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(second));
  EXPECT_TRUE(Contains(sandbox.Log("node_1_lan.SS1"), "test agent snapshot"));
  EXPECT_EQ(sandbox.Log("node_1_lan.SS0"), "");
  EXPECT_TRUE(std::filesystem::exists(sandbox.folder() / "log/node_1_lan.DT1"));
  EXPECT_EQ(ModeOf(sandbox.folder() / "log/node_1_lan.DT0") & 07777, 0640u);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(second), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

}  // namespace
