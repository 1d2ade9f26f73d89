// Command lines forwarded to a running test agent: what reaches the program,
// the foundation's words, forwarding without an agent or without the file's
// folder, and forwarded-command files that the agent must not act on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/sysv/zeb_key.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/startup/zeb_startup.h"
#include "tests/startup/agent_sandbox.h"
#include "tests/support/process_at_pid.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Occurrences of part in text.
int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Lines of text.
int LineCount(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// A running agent in its sandbox, shut down at the end of the test.
class ForwardTest : public ::testing::Test {
 protected:
  void StartAgent() {
    agent_ = sandbox_.Start({});
    ASSERT_TRUE(sandbox_.WaitReady(agent_));
  }
  void TearDown() override {
    if (agent_ > 0) {
      EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
      EXPECT_EQ(sandbox_.Wait(agent_), 0);
    }
    EXPECT_TRUE(sandbox_.NothingLeft());
  }
  // Waits until the program has received count command lines.
  bool WaitCommands(int count) {
    return AgentSandbox::WaitFor([&] { return LineCount(sandbox_.Out("commands")) >= count; });
  }

  // The key file of the agent's args notify.
  std::string ArgsKeyFile() const { return "/tmp/" + sandbox_.prefix() + "_diruvo.sem.args"; }
  // The key that the key file at path gives the agent (-1 without one).
  key_t KeyOfKeyFile(const std::string& path) const {
    struct stat file;
    return stat(path.c_str(), &file) == 0 ? KeyOfFile(file, sandbox_.KeyFileId()) : -1;
  }

  // Makes this process use the agent's key files (and leave them); false
  // when it cannot.
  bool UseTheAgentsKeys() {
    setenv("ZEB_KEYFILEPREFIX", sandbox_.prefix().c_str(), 1);
    setenv("ZEB_KEYFILEID", std::to_string(sandbox_.KeyFileId()).c_str(), 1);
    return PlatformInitialize("forward_process_test", 0) == 0;
  }
  static void LeaveTheAgentsKeys() {
    unsetenv("ZEB_KEYFILEPREFIX");
    unsetenv("ZEB_KEYFILEID");
  }

  // Writes the key file at path, naming this process, and makes a
  // semaphore set of one under its key, which goes to *key: the key of
  // another program's object (of another test, another run) gets the file
  // anew, with another inode, until a key is free. The files passed over
  // stay until the end, so that the new one never takes back their inode.
  // The set's id, or -1.
  int SetUnderAFreeKey(const std::string& path, key_t* key) const {
    std::vector<std::string> passedOver;
    int id = -1;
    for (int attempt = 0; id < 0 && attempt < 100; ++attempt) {
      const std::string fresh = path + ".new";
      WriteFile(fresh, std::to_string(getpid()) + "\n");
      if (attempt > 0) {
        passedOver.push_back(path + ".passed" + std::to_string(attempt));
        rename(path.c_str(), passedOver.back().c_str());
      }
      rename(fresh.c_str(), path.c_str());
      *key = KeyOfKeyFile(path);
      id = semget(*key, 1, IPC_CREAT | IPC_EXCL | 0600);
      if (id < 0 && errno != EEXIST) break;
    }
    for (const std::string& file : passedOver) unlink(file.c_str());
    return id;
  }

  AgentSandbox sandbox_;
  pid_t agent_ = -1;
};

TEST_F(ForwardTest, CommandLinesReachTheProgramWhole) {
  StartAgent();
  const std::string longest(254, 'x');
  EXPECT_EQ(sandbox_.Forward({"HELLO"}), 0);
  EXPECT_EQ(sandbox_.Forward({"set", longest, "", "end"}), 0);
  EXPECT_EQ(sandbox_.Forward({"set", longest + "yz"}), 0);
  ASSERT_TRUE(WaitCommands(3));
  EXPECT_EQ(sandbox_.Out("commands"), "2 <HELLO>\n5 <set> <" + longest + "> <> <end>\n3 <set> <" +
                                          longest + ">\n");
  // Each file is taken by the agent once it has read it.
  EXPECT_FALSE(std::filesystem::exists(sandbox_.folder() / "mgmt/bin/zebargs"));
}

TEST_F(ForwardTest, QuickForwardersNeitherOverwriteNorRepeatEachOther) {
  StartAgent();
  std::vector<pid_t> forwarders;
  for (int i = 0; i < 8; ++i) forwarders.push_back(sandbox_.Start({"cmd" + std::to_string(i)}));
  for (pid_t pid : forwarders) EXPECT_EQ(sandbox_.Wait(pid), 0);
  ASSERT_TRUE(WaitCommands(8));
  std::string commands = sandbox_.Out("commands");
  EXPECT_EQ(LineCount(commands), 8);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Contains(commands, "<cmd" + std::to_string(i) + ">"));
}

TEST_F(ForwardTest, AbendInLowerCaseShutsTheAgentDown) {
  StartAgent();
  EXPECT_EQ(sandbox_.Forward({"abend"}), 0);
  EXPECT_EQ(sandbox_.Wait(agent_), 0);
  agent_ = -1;
  EXPECT_EQ(sandbox_.Out("commands"), "");
}

TEST_F(ForwardTest, ForwardingWithoutAnAgentFailsAndStartsNone) {
  std::string output;
  EXPECT_EQ(sandbox_.Run({"SNAPSHOT"}, &output), ZEB_EXIT_FAILURE);
  EXPECT_TRUE(Contains(output, "no running agent to take the command")) << output;
  EXPECT_TRUE(sandbox_.KeyFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(sandbox_.folder() / "mgmt/bin/zebargs"));
}

TEST_F(ForwardTest, ForwardingWithoutTheCommandFolderFails) {
  StartAgent();
  std::filesystem::rename(sandbox_.folder() / "mgmt/bin", sandbox_.folder() / "mgmt/away");
  std::string output;
  EXPECT_EQ(sandbox_.Run({"SHUTDOWN"}, &output), ZEB_EXIT_FAILURE);
  EXPECT_TRUE(Contains(output, ") reads forwarded commands from " + sandbox_.folder().path() +
                                   "/mgmt/bin/zebargs, but its command folder is gone"))
      << output;
  EXPECT_TRUE(sandbox_.Running(agent_));
  std::filesystem::rename(sandbox_.folder() / "mgmt/away", sandbox_.folder() / "mgmt/bin");
}

TEST_F(ForwardTest, OtherKindOfAgentIsNotReached) {
  StartAgent();
  const std::string platformAgent = sandbox_.folder() / "zebapipe";
  std::filesystem::create_symlink(TEST_AGENT_PATH, platformAgent);
  std::string output;
  EXPECT_EQ(sandbox_.Run({"SHUTDOWN"}, &output, platformAgent), ZEB_EXIT_FAILURE);
  EXPECT_TRUE(Contains(output, "zebapipe: no running agent")) << output;
  EXPECT_TRUE(sandbox_.Running(agent_));
}

TEST_F(ForwardTest, ForwarderNoticesAnAgentThatEndsBeforeTakingTheCommand) {
  StartAgent();
  // The command thread is busy with the first command, which it takes only
  // once carried out; the second forwarder waits behind the first.
  pid_t busy = sandbox_.Start({"SLEEP", "60000"});
  ASSERT_TRUE(AgentSandbox::WaitFor([&] { return !sandbox_.Out("sleeping").empty(); }));
  const std::string path = sandbox_.folder() / "mgmt/bin/zebargs";
  pid_t forwarder = sandbox_.Start({"HELLO"});
  kill(agent_, SIGKILL);
  sandbox_.Wait(agent_);
  EXPECT_EQ(sandbox_.Wait(busy), ZEB_EXIT_FAILURE);
  EXPECT_TRUE(Contains(sandbox_.Output(busy), "the agent ended before it took the command"))
      << sandbox_.Output(busy);
  // The second one finds the agent gone, before or after it wrote its file.
  EXPECT_EQ(sandbox_.Wait(forwarder), ZEB_EXIT_FAILURE) << sandbox_.Output(forwarder);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(sandbox_.Out("commands"), "");
  StartAgent();  // its start removes what the killed agent left
}

// Every forwarded command line gets the program's result back: the
// forwarder prints it with its name and fails when it is not 0.
TEST_F(ForwardTest, TheProgramsResultReachesTheForwarder) {
  StartAgent();
  struct Case {
    std::vector<std::string> args;
    int exitValue;
    const char* printed;
  };
  const Case cases[] = {
      {{"HELLO"}, 0, "test_agent: HELLO: result 0 ZEBRC_OK"},
      {{"trace"}, 0, "test_agent: trace: result 0 ZEBRC_OK"},
      {{"RESULT", "20"}, ZEB_EXIT_REFUSED, "RESULT: result 20 ZEBRC_CMD_INVALID_COMMAND"},
      {{"RESULT", "40"}, ZEB_EXIT_REFUSED, "RESULT: result 40 ZEBRC_CMD_NAME_NOTFOUND"},
      {{"RESULT", "52"}, ZEB_EXIT_REFUSED, "RESULT: result 52 ZEB_CMD_NOT_ACTIVE"},
      {{"RESULT", "1"}, ZEB_EXIT_REFUSED, "RESULT: result 1\n"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(sandbox_.Forward(c.args, &output), c.exitValue) << c.printed;
    EXPECT_TRUE(Contains(output, c.printed)) << output;
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox_.folder() / "mgmt/bin/zebargs.reply"));
}

// An agent killed outright leaves its args notify; by the time the next one
// starts, the pid in the notify's key file belongs to a live process (here
// the test itself). The new agent removes the old notify, makes its own
// under the same key and takes commands.
TEST_F(ForwardTest, AnArgsNotifyLeftWithALiveProcessIdIsRecovered) {
  StartAgent();
  kill(agent_, SIGKILL);
  sandbox_.Wait(agent_);
  agent_ = -1;
  const std::string args = ArgsKeyFile();
  ASSERT_TRUE(std::filesystem::exists(args));
  WriteFile(args, std::to_string(getpid()) + "\n");
  const key_t key = KeyOfKeyFile(args);
  const int left = semget(key, 0, 0);
  ASSERT_GE(left, 0);
  StartAgent();
  EXPECT_EQ(sandbox_.Forward({"HELLO"}), 0);
  ASSERT_TRUE(WaitCommands(1));
  EXPECT_EQ(sandbox_.Out("commands"), "2 <HELLO>\n");
  EXPECT_EQ(KeyOfKeyFile(args), key);
  struct semid_ds ds;
  EXPECT_NE(semctl(left, 0, IPC_STAT, &ds), 0);
}

// An agent killed, and its pid taken at once by a process of another
// program, in the agent's command folder: that process is no agent. A
// forwarder says at once that no agent runs, naming no process; one given
// while a new agent starts waits for that one and hands the command to it
// (or, when no agent was starting yet, fails at once); none waits for the
// process that took the pid.
TEST_F(ForwardTest, AKilledAgentsPidTakenByAnotherProcessNamesNoAgent) {
  StartAgent();
  kill(agent_, SIGKILL);
  EXPECT_EQ(sandbox_.Wait(agent_), 128 + SIGKILL);
  const pid_t killed = agent_;
  agent_ = -1;
  const std::string commandFolder = sandbox_.folder() / "mgmt/bin";
  ProcessAtPid impostor(killed, commandFolder.c_str());
  ASSERT_EQ(impostor.Pid(), killed) << "no process could be started at pid " << killed;

  const pid_t hello = sandbox_.Start({"HELLO"});
  EXPECT_EQ(sandbox_.WaitAtMost(hello, std::chrono::seconds(30)), ZEB_EXIT_FAILURE)
      << "the forwarder waited for the process that took the agent's pid";
  const std::string output = sandbox_.Output(hello);
  // The forwarder's own clean-up has removed the killed agent's args notify
  // and key file by then (their maker no longer runs).
  EXPECT_TRUE(Contains(output, "no running agent to take the command (no /tmp/")) << output;
  EXPECT_FALSE(Contains(output, std::to_string(killed))) << output;

  const pid_t forwarder = sandbox_.Start({"SHUTDOWN"});
  agent_ = sandbox_.Start({});
  const int forwarded = sandbox_.WaitAtMost(forwarder, std::chrono::seconds(30));
  ASSERT_NE(forwarded, -1) << "the forwarder still waited";
  if (forwarded == 0) {
    EXPECT_EQ(sandbox_.Wait(agent_), 0) << sandbox_.Output(agent_);
    agent_ = -1;
  } else {
    EXPECT_TRUE(Contains(sandbox_.Output(forwarder), "no running agent"))
        << sandbox_.Output(forwarder);
    ASSERT_TRUE(sandbox_.WaitReady(agent_));
  }
  EXPECT_EQ(sandbox_.Out("commands"), "");
}

// Another program's lock under the args notify's key (keys take 16 bits of
// a key file's inode), held, with a process waiting for it: the agent's
// start leaves it alone and makes its notify under a new key file.
TEST_F(ForwardTest, AnotherProgramsLockUnderTheArgsKeySurvivesTheAgentsStart) {
  const std::string args = ArgsKeyFile();
  key_t key = -1;
  const int lock = SetUnderAFreeKey(args, &key);
  ASSERT_GE(lock, 0) << "no free key for " << args;
  // The file's inode, and with it the lock's key, stays taken while the
  // agent puts a new key file in the name's place.
  const int keep = open(args.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(keep, 0);
  ASSERT_EQ(semctl(lock, 0, SETVAL, 1), 0);
  const pid_t waiter = fork();
  if (waiter == 0) {
    struct sembuf free = {0, 0, 0};
    _exit(semop(lock, &free, 1) == 0 ? 0 : 1);
  }
  ASSERT_TRUE(AgentSandbox::WaitFor([&] { return semctl(lock, 0, GETZCNT) == 1; }));
  StartAgent();
  EXPECT_EQ(sandbox_.Forward({"HELLO"}), 0);
  EXPECT_TRUE(WaitCommands(1));
  EXPECT_NE(KeyOfKeyFile(args), key);
  EXPECT_EQ(semctl(lock, 0, GETZCNT), 1);
  semctl(lock, 0, SETVAL, 0);
  EXPECT_EQ(WaitForChild(waiter, "the process waiting for the lock"), 0);
  EXPECT_EQ(semctl(lock, 0, IPC_RMID), 0);
  close(keep);
}

// A forwarded-command file that no forwarder writes (a count that is no
// count) is reported in the agent's log and taken away; the next command
// goes through.
TEST_F(ForwardTest, AMalformedCommandFileIsReportedAndRemoved) {
  StartAgent();
  const std::string path = sandbox_.folder() / "mgmt/bin/zebargs";
  ASSERT_TRUE(UseTheAgentsKeys());
  for (const char* count : {"4294967296", "junk"}) {
    SCOPED_TRACE(count);
    WriteFile(path, std::string(count) + "\n/x/test_agent\nSHUTDOWN\n");
    chmod(path.c_str(), 0600);
    Notify agent(KeyArgsRef, 1);
    ASSERT_EQ(agent.raise(), Raised);
    EXPECT_TRUE(AgentSandbox::WaitFor([&] { return !std::filesystem::exists(path); }));
    EXPECT_TRUE(Contains(sandbox_.Log("startup_test_agent.log"),
                         "argument count \"" + std::string(count) + "\" is not a number"))
        << sandbox_.Log("startup_test_agent.log");
  }
  LeaveTheAgentsKeys();
  EXPECT_EQ(sandbox_.Forward({"HELLO"}), 0);
  ASSERT_TRUE(WaitCommands(1));
  EXPECT_TRUE(sandbox_.Running(agent_));
}

// Files planted in the agent's command folder, each with a SHUTDOWN that the
// agent must not carry out, and the trace that shows it looked at them.
TEST_F(ForwardTest, PlantedCommandFilesAreNotActedOn) {
  sandbox_.Set("FEP_TRACE", "ZEB.forward,ZEB.agent");
  StartAgent();
  const std::string path = sandbox_.folder() / "mgmt/bin/zebargs";
  const std::string target = sandbox_.folder() / "target";
  WriteFile(target, "2\n/x/test_agent\nSHUTDOWN\n");
  struct Case {
    const char* what;
    bool rootOnly;
    void (*plant)(const std::string& path, const std::string& target);
    const char* trace;
  };
  const Case cases[] = {
      {"link", false,
       [](const std::string& p, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); },
       "errno = 40"},
      {"writable by others", false,
       [](const std::string& p, const std::string&) {
         WriteFile(p, "2\n/x/test_agent\nSHUTDOWN\n");
         chmod(p.c_str(), 0646);
       },
       "Refused"},
      {"owned by another user", true,
       [](const std::string& p, const std::string&) {
         WriteFile(p, "2\n/x/test_agent\nSHUTDOWN\n");
         ASSERT_EQ(chown(p.c_str(), 12345, 12345), 0);
       },
       "Refused"},
      {"written for the platform agent", false,
       [](const std::string& p, const std::string&) {
         WriteFile(p, "2\n/opt/bin/zebapipe\nSHUTDOWN\n");
         chmod(p.c_str(), 0600);
       },
       "Command of another agent program ignored: /opt/bin/zebapipe"},
  };
  ASSERT_TRUE(UseTheAgentsKeys());
  for (const Case& c : cases) {
    if (c.rootOnly && geteuid() != 0) continue;
    const int seen = Count(sandbox_.Output(agent_), c.trace);
    c.plant(path, target);
    Notify agent(KeyArgsRef, 1);
    ASSERT_EQ(agent.raise(), Raised) << c.what;
    EXPECT_TRUE(AgentSandbox::WaitFor([&] { return Count(sandbox_.Output(agent_), c.trace) > seen; }))
        << c.what;
    EXPECT_TRUE(sandbox_.Running(agent_)) << c.what;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << c.what;
    unlink(path.c_str());
  }
  LeaveTheAgentsKeys();
  EXPECT_EQ(ReadFile(target), "2\n/x/test_agent\nSHUTDOWN\n");
}

}  // namespace
