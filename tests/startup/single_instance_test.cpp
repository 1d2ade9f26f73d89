// One agent per host and kind: a second start is refused, a start after the
// agent was killed runs, simultaneous starts leave one; "fast" starts the
// agent; the agent's end and its repeated shutdown request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/startup/zeb_startup.h"
#include "tests/startup/agent_sandbox.h"
#include "tests/support/debugger_hold.h"
#include "tests/sysv/planted_object.h"
#include "testkit/stopped_process.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The key file whose flock is the start lock of the sandbox's agents.
std::string StartLockFile(const AgentSandbox& sandbox) {
  return "/tmp/" + sandbox.prefix() + "_diruvo.sem.alive";
}

// What a message says of the stopped holder of the start lock: how it is
// held and what to do about it.
struct HolderWords {
  std::string held;
  std::string advice;
};

HolderWords StoppedHolderWords(pid_t holder) {
  return {"is stopped (Ctrl-Z or SIGSTOP)",
          "continue it with kill -CONT " + std::to_string(holder) +
              ", or with fg in the shell that started it"};
}

HolderWords DebuggerHolderWords(const DebuggerHold& hold) {
  return {"is held by the debugger process " + std::to_string(hold.tracer()) + " (" +
              DebuggerHold::kName + ")",
          "continue it or detach it in the debugger, or end the debugger"};
}

// A second start is refused, and says which agent runs, where its home is,
// and how to stop it or to keep the new one apart from it.
TEST(SingleInstance, SecondStartIsRefusedWhileTheFirstRunsOn) {
  AgentSandbox sandbox;
  pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent));
  EXPECT_EQ(sandbox.ReadyLine(), "1\n");
  std::string output;
  EXPECT_EQ(sandbox.Run({}, &output), ZEB_EXIT_ALREADY_RUNNING);
  const std::string home = sandbox.folder().path();
  EXPECT_TRUE(Contains(output, "startup_test_agent: Another instance of the UVO is active\n"
                               "startup_test_agent: the running agent is process " +
                                   std::to_string(agent) + ", home " + home +
                                   ": stop it (startup_test_agent SHUTDOWN; give the command with "
                                   "BRUMEL_VESK_HOME=" + home + ", as the agent runs), or start "
                                   "this one with another ZEB_KEYFILEPREFIX (now " +
                                   sandbox.prefix() + ") and another BRUMEL_VESK_HOME\n"))
      << output;
  EXPECT_TRUE(sandbox.Running(agent));
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

// A starting agent says where its home, its log and its control socket
// are, one line each; a refused start and a forwarder say nothing of it.
TEST(SingleInstance, TheStartingAgentTellsWhereItsFilesAre) {
  AgentSandbox sandbox;
  pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent));
  std::string refused;
  EXPECT_EQ(sandbox.Run({}, &refused), ZEB_EXIT_ALREADY_RUNNING);
  EXPECT_FALSE(Contains(refused, ": home ")) << refused;
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0);
  const std::string home = sandbox.folder().path();
  const std::string program = "startup_test_agent";
  const std::string output = sandbox.Output(agent);
  EXPECT_TRUE(Contains(output, program + ": home " + home + "\n")) << output;
  EXPECT_TRUE(Contains(output, program + ": log " + home + "/log/" + program + ".log\n"))
      << output;
  EXPECT_TRUE(Contains(output, program + ": control socket " + home + "/mgmt/run/" + program +
                                   ".sock\n"))
      << output;
  EXPECT_TRUE(sandbox.NothingLeft());
}

TEST(SingleInstance, StartAfterTheAgentWasKilledRuns) {
  AgentSandbox sandbox;
  pid_t first = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(first));
  kill(first, SIGKILL);
  EXPECT_EQ(sandbox.Wait(first), 128 + SIGKILL);
  EXPECT_FALSE(sandbox.KeyFiles().empty());  // left by the killed agent

  pid_t second = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(second));
  EXPECT_EQ(sandbox.Run({}), ZEB_EXIT_ALREADY_RUNNING);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(second), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

TEST(SingleInstance, SimultaneousStartsLeaveOneAgent) {
  AgentSandbox sandbox;
  std::vector<pid_t> starts;
  for (int i = 0; i < 6; ++i) starts.push_back(sandbox.Start({}));
  pid_t agent = -1;
  int refused = 0;
  ASSERT_TRUE(AgentSandbox::WaitFor([&] {
    int ended = 0;
    for (pid_t pid : starts) ended += sandbox.Running(pid) ? 0 : 1;
    return ended == static_cast<int>(starts.size()) - 1;
  }));
  for (pid_t pid : starts) {
    if (sandbox.Running(pid))
      agent = pid;
    else
      refused += sandbox.Wait(pid) == ZEB_EXIT_ALREADY_RUNNING;
  }
  EXPECT_EQ(refused, 5);
  ASSERT_TRUE(sandbox.WaitReady(agent));
  // The running agent's lock is intact: a later start is refused as well.
  EXPECT_EQ(sandbox.Run({}), ZEB_EXIT_ALREADY_RUNNING);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

// Another program's semaphore set under the single-instance lock's key
// (keys take 16 bits of a key file's inode), free or held by that program:
// the agent starts all the same, with its lock under a new key file, and
// neither takes, waits for nor removes the set, also at its end.
TEST(SingleInstance, AnotherProgramsSetUnderTheLocksKeyIsLeftAlone) {
  for (const int held : {0, 1}) {
    SCOPED_TRACE(held ? "held" : "free");
    AgentSandbox sandbox;
    const std::string file = "/tmp/" + sandbox.prefix() + "_diruvo.sem.alive";
    // A key file of ours, as one that names a process that runs (here the
    // test) is kept by every start's clean-up.
    int32_t key = -1;
    const int foreign = PlantUnderKeyFile(
        file, std::to_string(getpid()) + "\n", sandbox.KeyFileId(),
        [](int32_t k) { return semget(k, 1, IPC_CREAT | IPC_EXCL | 0600); }, &key);
    ASSERT_GE(foreign, 0) << "no free key for the other program's set";
    // The agent puts a new key file in the name's place; the file stays open
    // here, so that no new file (of another run) gets its inode, and with it
    // the key of the other program's set.
    const int keep = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    ASSERT_EQ(semctl(foreign, 0, SETVAL, held), 0);
    const pid_t agent = sandbox.Start({});
    EXPECT_TRUE(sandbox.WaitReady(agent)) << sandbox.Output(agent);
    EXPECT_EQ(semctl(foreign, 0, GETVAL), held);
    std::string output;
    EXPECT_EQ(sandbox.Run({}, &output), ZEB_EXIT_ALREADY_RUNNING);
    EXPECT_TRUE(Contains(output, "the running agent is process " + std::to_string(agent)))
        << output;
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0);
    struct semid_ds ds;
    ASSERT_EQ(semctl(foreign, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.__key, key);
    EXPECT_EQ(semctl(foreign, 0, GETVAL), held);
    EXPECT_EQ(semctl(foreign, 0, IPC_RMID), 0);
    close(keep);
    unlink(file.c_str());
    EXPECT_TRUE(sandbox.NothingLeft());
  }
}

// Another start or end of the agent stopped while it holds the start lock
// (held for a few system calls of each; here a child of the test holds it
// as they do), by a signal or by a debugger, or one that holds it on while
// it runs: a new start waits one bound (short for a stopped holder, which
// never lets go; 10 s for one that runs), then is refused, and says on
// standard error and in the log which process holds the lock, how, and
// what to do. Let go, the next start runs.
TEST(SingleInstance, AHolderOfTheStartLockCostsAStartOneBound) {
  enum class How { kSignal, kRunning, kDebugger };  // the debugger last: it may be skipped
  for (How how : {How::kSignal, How::kRunning, How::kDebugger}) {
    SCOPED_TRACE(static_cast<int>(how));
    AgentSandbox sandbox;
    const std::string lock = StartLockFile(sandbox);
    {
      FlockHoldingChild holder(lock, how == How::kSignal);
      ASSERT_TRUE(holder.ready());
      const std::string holding = "another start or end of this agent (process " +
                                  std::to_string(holder.pid()) + ") holds the start lock " + lock;
      std::optional<DebuggerHold> hold;
      std::string said;
      if (how == How::kRunning) {
        said = holding + " (state S (sleeping)) after 10 s: start again once it has ended";
      } else {
        HolderWords words = StoppedHolderWords(holder.pid());
        if (how == How::kDebugger) {
          hold.emplace(holder.pid());
          if (!hold->held()) GTEST_SKIP() << "no debugger's hold: " << hold->error();
          words = DebuggerHolderWords(*hold);
        }
        said = holding + " and " + words.held + ": " + words.advice + ", then start again";
      }
      const pid_t start = sandbox.Start({});
      EXPECT_EQ(sandbox.WaitAtMost(start, std::chrono::seconds(60)), ZEB_EXIT_FAILURE);
      EXPECT_EQ(sandbox.Output(start), "startup_test_agent: not started: " + said + "\n");
      EXPECT_TRUE(Contains(sandbox.Log("startup_test_agent.log"), "not started: " + said))
          << sandbox.Log("startup_test_agent.log");
    }
    const pid_t agent = sandbox.Start({});
    ASSERT_TRUE(sandbox.WaitReady(agent)) << sandbox.Output(agent);
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0);
    EXPECT_TRUE(sandbox.NothingLeft());
  }
}

// An agent that ends while another start, stopped, holds the start lock
// waits one bound for it, says which process holds it and how to let it
// go, and ends all the same: its lock's set and key file go (a key file
// goes only while it names its maker, so a start that goes on later makes
// its own).
TEST(SingleInstance, AnEndBehindAStoppedHolderOfTheStartLockCostsOneBound) {
  AgentSandbox sandbox;
  const pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent));
  FlockHoldingChild holder(StartLockFile(sandbox), true);
  ASSERT_TRUE(holder.ready());
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.WaitAtMost(agent, std::chrono::seconds(60)), 0);
  const HolderWords words = StoppedHolderWords(holder.pid());
  const std::string said = "ending without the start lock: another start or end of this agent "
                           "(process " + std::to_string(holder.pid()) + ") holds the start lock " +
                           StartLockFile(sandbox) + " and " + words.held + ": " + words.advice;
  EXPECT_TRUE(Contains(sandbox.Output(agent), "startup_test_agent: " + said + "\n"))
      << sandbox.Output(agent);
  EXPECT_TRUE(Contains(sandbox.Log("startup_test_agent.log"), said))
      << sandbox.Log("startup_test_agent.log");
  EXPECT_TRUE(sandbox.NothingLeft());
}

TEST(SingleInstance, StartThatCannotMakeItsLockFailsAndLeavesNothing) {
  AgentSandbox sandbox;
  sandbox.Set("ZEB_KEYFILEID", "200");  // every key is unusable
  std::string output;
  EXPECT_EQ(sandbox.Run({}, &output), ZEB_EXIT_FAILURE);
  EXPECT_TRUE(Contains(output, "Failed to allocate Lock")) << output;
  EXPECT_TRUE(sandbox.NothingLeft());
}

TEST(SingleInstance, FastStartsTheAgentAndReachesTheFramework) {
  AgentSandbox sandbox;
  pid_t agent = sandbox.Start({"Fast"});
  ASSERT_TRUE(sandbox.WaitReady(agent));
  EXPECT_EQ(sandbox.ReadyLine(), "2 <Fast>\n");
  EXPECT_EQ(sandbox.Run({"fast"}), ZEB_EXIT_ALREADY_RUNNING);
  EXPECT_EQ(sandbox.Forward({"shutdown"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

TEST(SingleInstance, ProgramResultIsTheExitValue) {
  AgentSandbox sandbox;
  sandbox.Set("TEST_AGENT_RESULT", "7");
  pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent));
  EXPECT_EQ(sandbox.Forward({"ABEND"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 7);
  EXPECT_TRUE(sandbox.NothingLeft());
}

TEST(SingleInstance, ShutdownEndsWhenTheProgramNeverReleasesTheTraceMutex) {
  AgentSandbox sandbox;
  sandbox.Set("TEST_AGENT_HOLD_TRACE", "1");
  pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent));
  EXPECT_EQ(sandbox.Forward({"TRACE"}), 0);
  EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0);
  // Requests still waiting for the mutex at the end are dropped.
  EXPECT_FALSE(Contains(sandbox.Log("testhost.startup_test_agent.SS0"), "test agent snapshot"));
  EXPECT_TRUE(sandbox.NothingLeft());
}

TEST(SingleInstance, ShutdownIsRequestedAgainEveryZebdelaySeconds) {
  struct Case {
    const char* zebdelay;  // empty: unset
    const char* trace;
  };
  const Case cases[] = {
      {"", "Re-issuing shutdown (stime = 30)"},
      {"5", "Re-issuing shutdown (stime = 30)"},
      {"45", "Re-issuing shutdown (stime = 45)"},
  };
  for (const Case& c : cases) {
    AgentSandbox sandbox;
    sandbox.Set("ZEBDELAY", c.zebdelay);
    sandbox.Set("FEP_TRACE", "ZEB.agent");
    sandbox.Set("TEST_AGENT_STUBBORN", "1");
    pid_t agent = sandbox.Start({});
    ASSERT_TRUE(sandbox.WaitReady(agent));
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0);
    EXPECT_TRUE(Contains(sandbox.Output(agent), c.trace)) << c.zebdelay;
    EXPECT_TRUE(sandbox.NothingLeft());
  }
}

}  // namespace
