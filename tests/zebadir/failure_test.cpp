// Servers that fail: one that is not there yet, one that stops answering
// and comes back as a new process, one without a monitor entry. The agent
// reports each in DIRSTATUS, gives it no DIRPERF row while it cannot be
// sampled, and takes it up again with a new baseline.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/zebadir/zebadir_sandbox.h"

namespace {

std::string ExampleDirectory() { return std::string(ZEB_SOURCE_DIR) + "/examples/directory.ldif"; }

TEST(Failure, AServerThatStartsLaterIsConnectedByTheNextSample) {
  ZebadirSandbox sandbox;
  const int port = ClosedPort();
  sandbox.Set("WYDDIR", "ldap://127.0.0.1:" + std::to_string(port));
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  std::vector<Row> status = sandbox.Get("DIRSTATUS");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["server"], "ldap://localhost:" + std::to_string(port));
  EXPECT_EQ(status[0]["state"], "0");
  EXPECT_TRUE(sandbox.Get("DIRPERF").empty());

  SlapdServer server;
  ASSERT_TRUE(server.Start(sandbox.folder() / "slapd",
                           {"--ldif", ExampleDirectory(), "--monitor", "--port", std::to_string(port)}))
      << server.error();
  std::vector<Row> rows = sandbox.Get("DIRPERF");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["server"], "ldap://localhost:" + std::to_string(port));
  status = sandbox.Get("DIRSTATUS");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["state"], "1");

  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// The server stops answering (SIGSTOP): a sample ends after the connection's
// time-out, without a row, and takes the server down. Killed and started
// again, the server is connected by the next sample with a new baseline:
// its new start time opens the row's interval.
TEST(Failure, AStoppedServerIsTakenDownAndItsSuccessorConnected) {
  ZebadirSandbox sandbox;
  sandbox.Set("DIRC_TIMEOUT", "1");
  SlapdServer server;
  ASSERT_TRUE(server.Start(sandbox.folder() / "slapd", {"--ldif", ExampleDirectory(), "--monitor"}))
      << server.error();
  sandbox.Set("WYDDIR", "ldap://127.0.0.1:" + std::to_string(server.port()));
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  std::vector<Row> before = sandbox.Get("DIRPERF");
  ASSERT_EQ(before.size(), 1u);

  ASSERT_TRUE(server.Pause());
  EXPECT_TRUE(sandbox.Get("DIRPERF").empty());
  std::vector<Row> status = sandbox.Get("DIRSTATUS");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["state"], "0");

  ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
  // The start time has a resolution of one second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(server.Restart()) << server.error();
  std::vector<Row> after = sandbox.Get("DIRPERF");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GT(after[0]["sverinit"], before[0]["sverinit"]);
  EXPECT_LE(after[0]["sverinit"], after[0]["intstime"]);
  EXPECT_TRUE(sandbox.Running(agent));

  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// Without a monitor entry every search of it fails: the server is listed
// and down, gives no DIRPERF row, and the agent runs on.
TEST(Failure, AServerWithoutAMonitorEntryGivesNoRow) {
  ZebadirSandbox sandbox;
  SlapdServer server;
  ASSERT_TRUE(server.Start(sandbox.folder() / "slapd", {"--ldif", ExampleDirectory()}))
      << server.error();
  sandbox.Set("WYDDIR", "ldap://127.0.0.1:" + std::to_string(server.port()));
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(sandbox.Get("DIRPERF").empty());
    std::vector<Row> status = sandbox.Get("DIRSTATUS");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["state"], "0");
  }
  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// The timer samples every server: a server that broke between two ticks is
// taken down by the next tick, and the next table sample reconnects it,
// which arms its timer again.
TEST(Failure, TheTimerNoticesABrokenConnection) {
  ZebadirSandbox sandbox;
  sandbox.Set("JOL_TIME_SCALE", "1000");  // a tick every 0.3 s
  SlapdServer server;
  ASSERT_TRUE(server.Start(sandbox.folder() / "slapd", {"--ldif", ExampleDirectory(), "--monitor"}))
      << server.error();
  sandbox.Set("WYDDIR", "ldap://127.0.0.1:" + std::to_string(server.port()));
  sandbox.Set("FEP_TRACE", "ZEB.dir.record,ZEB.dir.timer");
  pid_t agent = sandbox.StartAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(sandbox.Output(agent), "Entry PerfHandler") >= 2; },
                        std::chrono::seconds(60)));

  server.Stop();
  ASSERT_TRUE(WaitUntil([&] { return Contains(sandbox.Output(agent), "Connection broken"); },
                        std::chrono::seconds(60)))
      << sandbox.Output(agent);
  const int ticks = CountOf(sandbox.Output(agent), "Entry PerfHandler");

  ASSERT_TRUE(server.Restart()) << server.error();
  EXPECT_EQ(sandbox.Get("DIRPERF").size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(sandbox.Output(agent), "Entry PerfHandler") >= ticks + 3; },
                        std::chrono::seconds(60)));

  EXPECT_EQ(sandbox.Shutdown(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
