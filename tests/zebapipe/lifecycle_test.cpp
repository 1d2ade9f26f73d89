// The life of the real zebapipe: start-up, what it serves the framework, its
// shutdown from the command line and from the framework, a second agent, a
// shutdown during start-up, and a start without a shared-memory area.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/zeb_startup.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// The tables in the order in which the agent registers them.
const std::vector<std::string> kTables = {"MSGSIZE",   "APMSGSZ",   "MSGRATE",  "SVCTIME",
                                          "TFCCNTS",   "ETESTATUS", "ETECOMPS", "ETECOMPD",
                                          "SVRSTATUS", "ALERTS",    "INFLIGHT", "INSTANCES",
                                          "INFO"};

TEST(Lifecycle, ServesTheFrameworkAndEndsOnAForwardedShutdown) {
  ZebapipeSandbox sandbox;
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  EXPECT_GT(sandbox.NotedObjects(), 0u);

  std::string identity;
  ASSERT_EQ(sandbox.Jolctl({"identity"}, &identity), 0) << identity;
  EXPECT_TRUE(Contains(identity, "IDENTITY product EB")) << identity;
  EXPECT_TRUE(Contains(identity, "IDENTITY version 03.01.00")) << identity;
  EXPECT_TRUE(Contains(identity, "IDENTITY hostname EXAMPLENODE")) << identity;

  std::string tables;
  ASSERT_EQ(sandbox.Jolctl({"tables"}, &tables), 0) << tables;
  size_t at = 0;
  for (const std::string& table : kTables) {
    size_t found = tables.find("TABLE ZEB " + table + " ", at);
    ASSERT_NE(found, std::string::npos) << table << " in order in\n" << tables;
    at = found + 1;
  }
  std::string rows;
  EXPECT_EQ(sandbox.Jolctl({"get", "MSGSIZE"}, &rows), 0) << rows;

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

TEST(Lifecycle, EndsWhenTheFrameworkShutsDown) {
  ZebapipeSandbox sandbox;
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  std::string reply;
  EXPECT_EQ(sandbox.Jolctl({"shutdown"}, &reply), 0) << reply;
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

TEST(Lifecycle, LowerCaseAbendShutsDownAsShutdownDoes) {
  ZebapipeSandbox sandbox;
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  EXPECT_EQ(sandbox.Forward({"abend"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

TEST(Lifecycle, SecondAgentIsRefusedAndTheFirstRunsOn) {
  ZebapipeSandbox sandbox;
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  std::string output;
  EXPECT_EQ(sandbox.Run(ZEBAPIPE_PATH, {"fast"}, &output), ZEB_EXIT_ALREADY_RUNNING);
  EXPECT_TRUE(Contains(output, "Another instance of the UVO is active")) << output;
  EXPECT_TRUE(sandbox.Running(agent));
  std::string identity;
  EXPECT_EQ(sandbox.Jolctl({"identity"}, &identity), 0) << identity;

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// A warning of the loader is queued until the framework log is released and
// reaches it before the completion message.
TEST(Lifecycle, MessagesOfTheStartUpPrecedeTheCompletionMessage) {
  ZebapipeSandbox sandbox;
  sandbox.Set("ZEBAPMW", "abc");
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  const std::string log = sandbox.FrameworkLog();
  const size_t warning = log.find("ZEBRC_FAILED_CONFIG");
  ASSERT_NE(warning, std::string::npos) << log;
  EXPECT_LT(warning, log.find("Vesk Linkwell UVO - Initialization Complete")) << log;
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// A SHUTDOWN sent as soon as the agent can take it arrives before, during or
// after its start-up; each time the agent ends in order.
TEST(Lifecycle, ShutdownDuringStartUpIsHonoured) {
  for (int round = 0; round < 5; ++round) {
    ZebapipeSandbox sandbox;
    pid_t agent = sandbox.StartAgent();
    const std::string args = "/tmp/" + sandbox.prefix() + "_veskuvo.sem.args";
    ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] {
      struct stat file;
      return stat(args.c_str(), &file) == 0 || !sandbox.Running(agent);
    }));
    sandbox.NoteObjects();
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
    sandbox.NoteObjects();
    EXPECT_EQ(sandbox.Leftovers(), "") << "round " << round;
    // The example directory's elements have auto-start off, which the
    // auto-start pass reports once each; nothing else may fail.
    std::istringstream log(sandbox.FrameworkLog());
    for (std::string line; std::getline(log, line);) {
      if (Contains(line, "ZEBYDERR")) {
        EXPECT_TRUE(Contains(line, "ZEBRC_CMD_AUTOSTART_OFF")) << line;
      }
    }
  }
}

// Without its shared-memory area the agent cannot serve: it says so, ends
// in order and reports the failure in its exit value.
TEST(Lifecycle, AgentWithoutItsAreaEndsWithAFailure) {
  ZebapipeSandbox sandbox;
  // The area's key file names this live process, and a segment that this
  // process made and keeps attached holds the area's key.
  const std::string area = "/tmp/" + sandbox.prefix() + "_veskuvo.shm";
  WriteFile(area, std::to_string(getpid()) + "\n");
  const int segment = shmget(ftok(area.c_str(), 0x52), 64, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(segment, 0);
  void* attached = shmat(segment, nullptr, 0);
  pid_t agent = sandbox.StartAgent();
  EXPECT_EQ(sandbox.Wait(agent), ZEB_EXIT_FAILURE) << sandbox.Output(agent);
  shmdt(attached);
  shmctl(segment, IPC_RMID, nullptr);
  unlink(area.c_str());
  const std::string log = sandbox.FrameworkLog();
  EXPECT_TRUE(Contains(log, "ZEBRC_FAILED_ALLOCATION")) << log;
  EXPECT_FALSE(Contains(log, "Initialization Complete")) << log;
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
