// Where an agent keeps its files and what its user learns of them: a home,
// log or run folder that is not there refused, the home's own folders made
// and said, a log folder that cannot take the log replaced by standard
// error, a control socket told only once it listens,
// a forwarder told where the running agent reads its commands, clients
// that wait a bounded time for an agent that is starting, stopped, held by
// a debugger, silent or cut off from its home, and -h, --help and
// --version answered without an agent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/startup/zeb_startup.h"
#include "platform/jol/agent_processes.h"
#include "platform/settings/settings.h"
#include "testkit/stopped_process.h"
#include "tests/startup/agent_sandbox.h"
#include "tests/support/debugger_hold.h"
#include "tests/support/frozen_cgroup.h"
#include "tests/support/test_user.h"
#include "zeb_version.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A connection to the socket at path that does not wait for room in the
// listener's queue; -1 once there is none.
int ConnectWithoutWaiting(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

unsigned ModeOf(const std::filesystem::path& path) {
  struct stat file;
  return stat(path.c_str(), &file) == 0 ? file.st_mode & 07777 : 0;
}

// The agent's exit value once it has ended; -1 when it still runs after
// half a minute (it is killed then).
int WaitEnd(AgentSandbox& sandbox, pid_t agent) {
  return sandbox.WaitAtMost(agent, std::chrono::seconds(30));
}

// Starts the agent and, once it runs, shuts it down with a forwarded
// SHUTDOWN; returns its output.
std::string RunAgentOnce(AgentSandbox& sandbox) {
  pid_t agent = sandbox.Start({});
  EXPECT_TRUE(sandbox.WaitReady(agent)) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(WaitEnd(sandbox, agent), 0);
  return sandbox.Output(agent);
}

// A place that the table refuses (a home, log or run folder that is not
// there, an empty home, a key-file prefix that is no name or empty) stops the agent
// at once, with the value and why, once, and nothing is made: neither that
// place nor another in its stead (as root, the value may point anywhere).
// A forwarder refuses a value that names no place; at a folder that is not
// there it finds no agent and says so. An empty log or run folder stands
// for unset.
TEST(Places, ARefusedPlaceStopsTheStartAndNothingIsMade) {
  AgentSandbox sandbox;
  std::ofstream(sandbox.folder() / "file") << "not a folder\n";
  const std::string missing = sandbox.folder() / "a/b/place";
  const struct {
    const char* name;
    std::string value;
    bool namesNoPlace;
  } cases[] = {
      {"BRUMEL_VESK_HOME", missing, false},        {"BRUMEL_VESK_HOME", "", true},
      {"BRUMEL_VESK_HOME", sandbox.folder() / "file", false},
      {"QNUVO_LOG_PATH", missing, false},          {"QNUVO_LOG_PATH", sandbox.folder() / "file", false},
      {"JOL_RUN_DIR", missing, false},             {"JOL_RUN_DIR", sandbox.folder() / "file/run", false},
      {"ZEB_KEYFILEPREFIX", "a/b", true},          {"ZEB_KEYFILEPREFIX", std::string(22, 'p'), true},
      {"ZEB_KEYFILEPREFIX", "", true},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"SHUTDOWN"}}) {
      SCOPED_TRACE(std::string(c.name) + "=" + c.value + (args.empty() ? " (start)" : " (forward)"));
      // Through env, which sets an empty value too.
      std::vector<std::string> argv = {std::string(c.name) + "=" + c.value, TEST_AGENT_PATH};
      argv.insert(argv.end(), args.begin(), args.end());
      const pid_t pid = sandbox.Spawn("/usr/bin/env", argv, "");
      EXPECT_EQ(WaitEnd(sandbox, pid), ZEB_EXIT_FAILURE);
      const std::string output = sandbox.Output(pid);
      if (args.empty() || c.namesNoPlace)
        EXPECT_EQ(output,
                  "startup_test_agent: " + RefusedSettingText(*FindSetting(c.name), c.value.c_str()) + "\n");
      else
        EXPECT_EQ(output.rfind("startup_test_agent: no running agent to take the command", 0), 0u) << output;
      EXPECT_FALSE(std::filesystem::exists(sandbox.folder() / "a")) << "a refused place was made";
    }
  }
  EXPECT_TRUE(sandbox.NothingLeft());

  // Empty, the log and run folders stand for unset: the current folder and
  // the home's mgmt/run.
  std::filesystem::create_directories(sandbox.folder() / "current");
  sandbox.WorkIn(sandbox.folder() / "current");
  pid_t agent = sandbox.Spawn("/usr/bin/env", {"QNUVO_LOG_PATH=", "JOL_RUN_DIR=", TEST_AGENT_PATH}, "");
  ASSERT_TRUE(sandbox.WaitReady(agent)) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(WaitEnd(sandbox, agent), 0);
  EXPECT_TRUE(Contains(sandbox.Output(agent), "startup_test_agent: log " + sandbox.folder().path() +
                                                  "/current/startup_test_agent.log\n"))
      << sandbox.Output(agent);
  EXPECT_TRUE(Contains(sandbox.Output(agent), "startup_test_agent: control socket " + sandbox.folder().path() +
                                                  "/mgmt/run/startup_test_agent.sock\n"))
      << sandbox.Output(agent);
  EXPECT_TRUE(sandbox.NothingLeft());
}

// The home's own folders, mgmt and mgmt/bin, are made for the owner alone,
// and the start says so; a home where they cannot be made keeps the agent
// from starting, with the path and the setting to change, and leaves
// nothing behind.
TEST(Places, TheHomesOwnFoldersAreMadeAndSaidOrTheStartIsRefused) {
  AgentSandbox sandbox;
  const std::filesystem::path home = sandbox.folder() / "home";
  std::filesystem::create_directories(home);
  const unsigned homeMode = ModeOf(home);
  sandbox.Set("BRUMEL_VESK_HOME", home);
  const std::string output = RunAgentOnce(sandbox);
  for (const char* made : {"home/mgmt", "home/mgmt/bin", "home/mgmt/run"})
    EXPECT_EQ(ModeOf(sandbox.folder() / made), 0700u) << made;
  EXPECT_EQ(ModeOf(home), homeMode);
  EXPECT_TRUE(Contains(output, "startup_test_agent: made " + home.string() + "/mgmt and " + home.string() +
                                   "/mgmt/bin for this user alone\n"))
      << output;
  EXPECT_FALSE(Contains(RunAgentOnce(sandbox), " made ")) << "made again";

  const std::filesystem::path unusable = sandbox.folder() / "unusable";
  std::filesystem::create_directories(unusable);
  std::ofstream(unusable / "mgmt") << "not a folder\n";
  sandbox.Set("BRUMEL_VESK_HOME", unusable);
  pid_t agent = sandbox.Start({});
  EXPECT_EQ(WaitEnd(sandbox, agent), ZEB_EXIT_FAILURE) << "the agent runs";
  const std::string refused = sandbox.Output(agent);
  EXPECT_TRUE(Contains(refused, "not started: the command folder " + unusable.string() +
                                    "/mgmt/bin cannot take forwarded commands: " + unusable.string() +
                                    "/mgmt/bin: Not a directory; set BRUMEL_VESK_HOME to a folder that this "
                                    "user may write"))
      << refused;
  EXPECT_FALSE(Contains(refused, ": home ")) << refused;
  EXPECT_TRUE(sandbox.NothingLeft());
}

// A log folder that the agent's user may not write leaves the messages on
// standard error, and the start says so instead of naming a log.
TEST(Places, ALogFolderThatCannotTakeTheLogLeavesStandardError) {
  TestUser agentUser;
  if (!agentUser.Why().empty()) GTEST_SKIP() << agentUser.Why();
  AgentSandbox sandbox;
  agentUser.Own(sandbox.folder().path());
  const std::string logs = sandbox.folder() / "rootlogs";
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  sandbox.Set("QNUVO_LOG_PATH", logs);
  sandbox.RunAs(agentUser.Uid(), agentUser.Gid());
  const std::string output = RunAgentOnce(sandbox);
  EXPECT_TRUE(Contains(output, "messages go to standard error: set QNUVO_LOG_PATH to a folder "
                               "that this user may write"))
      << output;
  EXPECT_TRUE(Contains(output, "startup_test_agent: log standard error (the folder " + logs +
                                   " cannot take it)\n"))
      << output;
  EXPECT_TRUE(sandbox.NothingLeft());
}

// The control socket is told once the agent listens there; a socket that
// cannot be made is told with why, never as a place.
TEST(Places, TheControlSocketIsToldOnlyWhenItListens) {
  AgentSandbox sandbox;
  std::filesystem::create_directories(sandbox.folder() / "mgmt");
  std::ofstream(sandbox.folder() / "mgmt/run") << "not a folder\n";
  const std::string output = RunAgentOnce(sandbox);
  EXPECT_FALSE(Contains(output, ": control socket ")) << output;
  EXPECT_TRUE(Contains(output, "startup_test_agent: no control socket, jolctl cannot reach the "
                               "agent: " + sandbox.folder().path() + "/mgmt/run is not a folder"))
      << output;
  EXPECT_TRUE(sandbox.NothingLeft());
}

// A forwarder whose command file is not the one the running agent reads is
// refused at once, with the agent's file and the setting that reaches it:
// for an agent with a home of its own and for one whose home is its working
// folder.
TEST(Places, AForwarderLearnsWhereTheRunningAgentReadsItsCommands) {
  AgentSandbox sandbox;
  const std::filesystem::path other = sandbox.folder() / "other";
  std::filesystem::create_directories(other / "mgmt/bin");
  const std::string home = sandbox.folder().path();
  pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent));
  sandbox.Set("BRUMEL_VESK_HOME", other);
  std::string output;
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}, &output), ZEB_EXIT_FAILURE);
  EXPECT_TRUE(Contains(output, ") reads forwarded commands from " + home +
                                   "/mgmt/bin/zebargs, and this command would go to " +
                                   other.string() + "/mgmt/bin/zebargs: give the command with "
                                   "BRUMEL_VESK_HOME=" + home + ", as the agent runs"))
      << output;
  EXPECT_TRUE(sandbox.Running(agent));
  sandbox.Set("BRUMEL_VESK_HOME", home);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(WaitEnd(sandbox, agent), 0);

  // Without BRUMEL_VESK_HOME the agent's working folder is its home.
  const std::filesystem::path current = sandbox.folder() / "current";
  std::filesystem::create_directories(current);
  sandbox.Set("BRUMEL_VESK_HOME", "");
  sandbox.WorkIn(current);
  agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent)) << sandbox.Output(agent);
  sandbox.Set("BRUMEL_VESK_HOME", current);
  std::filesystem::create_directories(current / "mgmt/bin");
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}, &output), ZEB_EXIT_FAILURE);
  EXPECT_TRUE(Contains(output, ") reads forwarded commands from " + current.string() +
                                   "/zebargs, and this command would go to " + current.string() +
                                   "/mgmt/bin/zebargs: give the command in " + current.string() +
                                   " with BRUMEL_VESK_HOME unset, as the agent runs"))
      << output;
  sandbox.Set("BRUMEL_VESK_HOME", "");
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(WaitEnd(sandbox, agent), 0);
  EXPECT_TRUE(Contains(sandbox.Output(agent), "startup_test_agent: home " + current.string() +
                                                  " (BRUMEL_VESK_HOME is not set: commands are "
                                                  "forwarded through " + current.string() +
                                                  "/zebargs"))
      << sandbox.Output(agent);
  EXPECT_TRUE(sandbox.NothingLeft());
}

// jolctl that looks for the control socket under other settings than the
// agent's says where it looked, and where the running agent listens with
// the setting that places it there; without any agent, which settings place
// the socket. (The agent runs under a name of the sandbox's own, so that
// agents of other tests and other runs are not named.)
TEST(Places, JolctlLearnsWhereTheRunningAgentListens) {
  AgentSandbox sandbox;
  const std::string name = sandbox.OwnName("places_agent");
  const std::string program = sandbox.folder() / name;
  std::filesystem::create_symlink(TEST_AGENT_PATH, program);
  const std::string home = sandbox.folder().path();
  const std::string other = sandbox.folder() / "other";
  std::filesystem::create_directories(other);
  const std::string agentSocket = home + "/mgmt/run/" + name + ".sock";
  const std::vector<std::string> identity = {"-a", name, "identity"};
  pid_t agent = sandbox.Start({}, program);
  ASSERT_TRUE(sandbox.WaitReady(agent));
  sandbox.Set("BRUMEL_VESK_HOME", other);
  std::string output;
  EXPECT_EQ(sandbox.Run(identity, &output, JOLCTL_PATH), 2);
  EXPECT_EQ(output, "jolctl: " + name + " is not running under BRUMEL_VESK_HOME=" + other +
                        ": there is no control socket " + other + "/mgmt/run/" + name + ".sock\n"
                        "jolctl: " + name + " runs as process " + std::to_string(agent) +
                        " with its control socket at " + agentSocket + " (BRUMEL_VESK_HOME=" +
                        home + "): run jolctl with the agent's setting, or as jolctl -S " +
                        agentSocket + "\n");
  EXPECT_EQ(sandbox.Run({"-S", agentSocket, "identity"}, &output, JOLCTL_PATH), 0) << output;
  sandbox.Set("BRUMEL_VESK_HOME", home);
  EXPECT_EQ(sandbox.Run({"SHUTDOWN"}, &output, program), 0) << output;
  EXPECT_EQ(WaitEnd(sandbox, agent), 0);

  EXPECT_EQ(sandbox.Run(identity, &output, JOLCTL_PATH), 2);
  EXPECT_EQ(output, "jolctl: " + name + " is not running under BRUMEL_VESK_HOME=" + home +
                        ": there is no control socket " + agentSocket + "\n"
                        "jolctl: an agent's control socket is JOL_RUN_DIR/" + name + ".sock, or "
                        "$BRUMEL_VESK_HOME/mgmt/run/" + name + ".sock when JOL_RUN_DIR is not "
                        "set, or mgmt/run/" + name + ".sock in the current folder when neither "
                        "is: run jolctl with the agent's settings\n");
  EXPECT_TRUE(sandbox.NothingLeft());
}

// A home too long for the control socket: the agent and jolctl say that the
// socket's path is too long and to set JOL_RUN_DIR to a shorter folder,
// with which they reach each other.
TEST(Places, AHomeTooLongForTheControlSocketIsToldWithTheFix) {
  AgentSandbox sandbox;
  const std::string home = sandbox.folder() / std::string(100, 'h');
  const std::string socket = home + "/mgmt/run/startup_test_agent.sock";
  std::filesystem::create_directories(home);
  // A socket folder that others may not enter.
  ASSERT_EQ(mkdir((sandbox.folder() / "run").c_str(), 0700), 0);
  sandbox.Set("BRUMEL_VESK_HOME", home);
  std::string output = RunAgentOnce(sandbox);
  EXPECT_TRUE(Contains(output, "startup_test_agent: no control socket, jolctl cannot reach the "
                               "agent: socket path longer than 107 bytes: " + socket +
                                   "; set JOL_RUN_DIR to a shorter folder, for the agent and "
                                   "jolctl\n"))
      << output;
  const std::vector<std::string> identity = {"-a", "startup_test_agent", "identity"};
  EXPECT_EQ(sandbox.Run(identity, &output, JOLCTL_PATH), 2);
  EXPECT_EQ(output, "jolctl: socket path too long (over 107 bytes): " + socket +
                        "; set JOL_RUN_DIR to a shorter folder, for jolctl and the agent\n");

  sandbox.Set("JOL_RUN_DIR", sandbox.folder() / "run");
  pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent)) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Run(identity, &output, JOLCTL_PATH), 0) << output;
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(WaitEnd(sandbox, agent), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

// A process that runs as the agent with the settings of jolctl and of a
// forwarder, but never opens its control socket nor takes commands (cat
// under the agent's name, reading a FIFO that stays open): both wait for it
// the 10 s that the README promises, then give up and name it; when a
// debugger holds it, both name the debugger and say how to let it go, as
// the README's rows say. (A name of the sandbox's own keeps the clients of
// other tests and other runs from seeing it; a client that does not give
// up fails the test once it has waited six times as long.)
TEST(Places, ClientsGiveUpOnAnAgentThatNeverFinishesStarting) {
  for (bool debugger : {false, true}) {
    SCOPED_TRACE(debugger ? "held by a debugger" : "running");
    AgentSandbox sandbox;
    const std::string name = sandbox.OwnName("stall_agent");
    std::filesystem::create_directories(sandbox.folder() / "stalled");
    std::filesystem::create_directories(sandbox.folder() / "forwarder");
    const std::string stalled = sandbox.folder() / ("stalled/" + name);
    const std::string forwarder = sandbox.folder() / ("forwarder/" + name);
    std::filesystem::create_symlink("/bin/cat", stalled);
    std::filesystem::create_symlink(TEST_AGENT_PATH, forwarder);
    const std::string fifo = sandbox.folder() / "never_written";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const pid_t agent = sandbox.Spawn(stalled, {}, fifo);
    ASSERT_TRUE(AgentSandbox::WaitFor([&] {
      jol::ProcessView view;
      return jol::ReadProcess(agent, &view) && view.Program() == name;
    }));
    std::optional<DebuggerHold> hold;
    const std::string process = "(process " + std::to_string(agent) + ")";
    const std::string within = " within 10 s";
    std::string jolctlSays = "jolctl: " + name + " " + process +
                             " is starting with this control socket, but has not opened it" + within;
    std::string forwarderSays = "; the agent that is starting " + process + " took no commands" + within;
    if (debugger) {
      hold.emplace(agent);
      if (!hold->held()) GTEST_SKIP() << "no debugger's hold: " << hold->error();
      const std::string holder = "is held by the debugger process " + std::to_string(hold->tracer()) + " (" +
                                 DebuggerHold::kName + ")";
      const std::string advice = "continue it or detach it in the debugger, or end the debugger, then ";
      jolctlSays = "jolctl: " + name + " " + process + " is starting with this control socket, but it " + holder +
                   ": " + advice + "ask again\n";
      forwarderSays = "; the agent that is starting " + process + " " + holder + " and took no commands" + within +
                      ": " + advice + "give the command again\n";
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t jolctl = sandbox.Start({"-a", name, "identity"}, JOLCTL_PATH);
    const pid_t forward = sandbox.Start({"HELLO"}, forwarder);
    const std::chrono::seconds giveUpAtLatest(60);
    EXPECT_EQ(sandbox.WaitAtMost(jolctl, giveUpAtLatest), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(Contains(sandbox.Output(jolctl), jolctlSays)) << sandbox.Output(jolctl);
    EXPECT_EQ(sandbox.WaitAtMost(forward, giveUpAtLatest), ZEB_EXIT_FAILURE);
    EXPECT_TRUE(Contains(sandbox.Output(forward), forwarderSays)) << sandbox.Output(forward);
    hold.reset();
    kill(agent, SIGKILL);
    sandbox.Wait(agent);
    close(held);
  }
}

// An agent stopped with Ctrl-Z (SIGSTOP), frozen with its cgroup (under
// either version), or held by a debugger (every thread in tracing stop, as
// gdb holds it; SIGCONT does not end that), answers no request and takes no
// command: jolctl (also once the agent's
// queue of connections is full, where a connect would wait) and a forwarder
// give up on it within seconds (without a bound they would wait for ever,
// or a minute), say what holds it and how to let it go, and end with a
// failure. The withdrawn command never runs; let go, the agent serves again.
TEST(Places, ClientsGiveUpOnAStoppedAgentAndSayHowToContinueIt) {
  enum class How { kSignal, kFrozen1, kFrozen2, kDebugger };  // the debugger last: it may be skipped
  std::string skipped;
  for (How how : {How::kSignal, How::kFrozen1, How::kFrozen2, How::kDebugger}) {
    SCOPED_TRACE(static_cast<int>(how));
    const bool debugger = how == How::kDebugger;
    AgentSandbox sandbox;
    const pid_t agent = sandbox.Start({});
    ASSERT_TRUE(sandbox.WaitReady(agent)) << sandbox.Output(agent);
    // It serves its control socket before it is stopped.
    const std::vector<std::string> identity = {"-a", "startup_test_agent", "identity"};
    std::string output;
    ASSERT_EQ(sandbox.Run(identity, &output, JOLCTL_PATH), 0) << output;
    const std::string process = "(process " + std::to_string(agent) + ") ";
    std::optional<DebuggerHold> hold;
    std::optional<FrozenCgroup> frozen;
    std::string held, advice;
    if (debugger) {
      hold.emplace(agent);
      if (!hold->held()) GTEST_SKIP() << skipped << "no debugger's hold: " << hold->error();
      held = process + "is held by the debugger process " + std::to_string(hold->tracer()) + " (" +
             DebuggerHold::kName + ")";
      advice = "continue it or detach it in the debugger, or end the debugger, then ";
    } else if (how != How::kSignal) {
      frozen.emplace(agent, how == How::kFrozen1 ? FrozenCgroup::kVersion1 : FrozenCgroup::kVersion2);
      if (!frozen->held()) {
        skipped += frozen->error() + "; ";
        frozen.reset();
        EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
        EXPECT_EQ(WaitEnd(sandbox, agent), 0);
        continue;
      }
      held = process + "is frozen with its cgroup (" + frozen->file() + " says so; /proc/" + std::to_string(agent) +
             "/cgroup names its cgroups)";
      advice = "thaw it with echo " + std::string(frozen->thaw()) + " > " + frozen->file() + ", then ";
    } else {
      ASSERT_TRUE(StopProcess(agent));
      held = process + "is stopped (Ctrl-Z or SIGSTOP)";
      advice = "continue it with kill -CONT " + std::to_string(agent) +
               ", or with fg in the shell that started it, then ";
    }
    const pid_t forward = sandbox.Start({"STOPPED_AGENT_COMMAND"});
    std::vector<int> queued;
    for (bool queueFull : {false, true}) {
      // A connection that the agent never accepts waits in its queue.
      for (int fd; queueFull && (fd = ConnectWithoutWaiting(
                                     sandbox.folder() / "mgmt/run/startup_test_agent.sock")) >= 0;)
        queued.push_back(fd);
      const pid_t jolctl = sandbox.Start(identity, JOLCTL_PATH);
      EXPECT_EQ(sandbox.WaitAtMost(jolctl, std::chrono::seconds(30)), 2) << debugger << queueFull;
      EXPECT_EQ(sandbox.Output(jolctl), "jolctl: startup_test_agent " + held +
                                            " and does not answer: " + advice + "ask again\n");
    }
    EXPECT_FALSE(queued.empty());
    EXPECT_EQ(sandbox.WaitAtMost(forward, std::chrono::seconds(30)), ZEB_EXIT_FAILURE);
    EXPECT_TRUE(Contains(sandbox.Output(forward),
                         "startup_test_agent: the running agent " + held +
                             " and did not take the command, which is withdrawn: " + advice +
                             "give the command again"))
        << sandbox.Output(forward);

    if (how == How::kSignal) {
      ASSERT_EQ(kill(agent, SIGCONT), 0);
    }
    hold.reset();
    frozen.reset();
    for (int fd : queued) close(fd);
    // It serves again once it has taken in the connections that waited
    // (more than it serves at once: it refuses some meanwhile).
    EXPECT_TRUE(AgentSandbox::WaitFor(
        [&] { return sandbox.Run(identity, &output, JOLCTL_PATH) == 0; }))
        << output;
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(WaitEnd(sandbox, agent), 0);
    EXPECT_FALSE(Contains(sandbox.Out("commands"), "STOPPED_AGENT_COMMAND"));
    EXPECT_TRUE(sandbox.NothingLeft());
  }
}

// A listener that takes the request and never answers (a hung agent):
// jolctl gives up once its -w has passed and names the process, its state
// and what to do.
TEST(Places, JolctlGivesUpOnAnAgentThatDoesNotAnswer) {
  AgentSandbox sandbox;
  const std::string path = sandbox.folder() / "silent.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const pid_t jolctl = sandbox.Start({"-S", path, "-w", "1", "identity"}, JOLCTL_PATH);
  EXPECT_EQ(sandbox.WaitAtMost(jolctl, std::chrono::seconds(30)), 2);
  const std::string output = sandbox.Output(jolctl);
  EXPECT_EQ(output.rfind("jolctl: the agent at " + path + " (process " + std::to_string(getpid()) +
                             ", state ",
                         0),
            0u)
      << output;
  EXPECT_TRUE(Contains(output, ") has not answered within 1 s: it is busy or hung, as its log may "
                               "tell: ask again later (-w waits longer), or end it with kill "
                               "-TERM " + std::to_string(getpid()) + "\n"))
      << output;
  close(listener);
}

// An agent frozen with its cgroup (a container paused), under either
// version of cgroups: jolctl gives up once its -w has passed, and says that
// the agent is frozen, by which file, how to thaw it and that a kill -TERM
// waits until then, as the README's row says; thawed, the agent answers
// again.
TEST(Places, JolctlNamesTheFreezerThatHoldsAnAgent) {
  std::string skipped;
  int tried = 0;
  for (FrozenCgroup::Version version : {FrozenCgroup::kVersion1, FrozenCgroup::kVersion2}) {
    AgentSandbox sandbox;
    const pid_t agent = sandbox.Start({});
    ASSERT_TRUE(sandbox.WaitReady(agent)) << sandbox.Output(agent);
    const std::vector<std::string> identity = {"-a", "startup_test_agent", "-w", "1", "identity"};
    std::string output;
    ASSERT_EQ(sandbox.Run(identity, &output, JOLCTL_PATH), 0) << output;
    {
      FrozenCgroup frozen(agent, version);
      if (frozen.held()) {
        ++tried;
        const std::string number = std::to_string(agent);
        EXPECT_EQ(sandbox.Run(identity, &output, JOLCTL_PATH), 2);
        EXPECT_EQ(output.rfind("jolctl: startup_test_agent (process " + number + ", state " +
                                   (version == FrozenCgroup::kVersion1 ? "D " : ""),
                               0),
                  0u)
            << output;
        EXPECT_TRUE(Contains(output, ") has not answered within 1 s: it is frozen with its cgroup (" + frozen.file() +
                                         " says so; /proc/" + number + "/cgroup names its cgroups): thaw it with "
                                         "echo " + frozen.thaw() + " > " + frozen.file() + ", then ask again; a "
                                         "kill -TERM " + number + " takes effect only once it is thawed\n"))
            << output;
      } else {
        skipped += frozen.error() + "; ";
      }
    }
    EXPECT_TRUE(AgentSandbox::WaitFor([&] { return sandbox.Run(identity, &output, JOLCTL_PATH) == 0; })) << output;
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(WaitEnd(sandbox, agent), 0);
    EXPECT_TRUE(sandbox.NothingLeft());
  }
  if (tried == 0) GTEST_SKIP() << skipped;
  if (!skipped.empty()) printf("not tried: %s\n", skipped.c_str());
}

// An agent whose home was removed while it runs cannot be reached: jolctl
// says that its control socket is gone with its home (at once, not after
// waiting for an agent that starts), the forwarder that its command folder
// is gone, and a start beside it the same; each says to end it by its pid,
// which it takes as a SHUTDOWN.
TEST(Places, AnAgentWhoseHomeWasRemovedIsToldAsItIs) {
  AgentSandbox sandbox;
  const std::string home = sandbox.folder() / "home";
  std::filesystem::create_directories(home);
  sandbox.Set("BRUMEL_VESK_HOME", home);
  const pid_t agent = sandbox.Start({});
  ASSERT_TRUE(sandbox.WaitReady(agent)) << sandbox.Output(agent);
  // The agent listens on its control socket before its home goes.
  std::string listening;
  ASSERT_EQ(sandbox.Run({"-a", "startup_test_agent", "identity"}, &listening, JOLCTL_PATH), 0) << listening;
  std::filesystem::remove_all(home);
  const std::string number = std::to_string(agent);
  const std::string end =
      "end it with kill -TERM " + number + ", which stops it as SHUTDOWN does";
  std::string output;
  EXPECT_EQ(sandbox.Run({"-a", "startup_test_agent", "identity"}, &output, JOLCTL_PATH), 2);
  EXPECT_EQ(output, "jolctl: startup_test_agent (process " + number + ") runs, but its control "
                    "socket " + home + "/mgmt/run/startup_test_agent.sock is gone (" + home +
                        " was removed while it ran): jolctl cannot reach it; " + end +
                        ", then start it again\n");
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}, &output), ZEB_EXIT_FAILURE);
  const std::string gone =
      "but its command folder is gone (removed while it runs): no command reaches it; " + end;
  EXPECT_TRUE(Contains(output, "startup_test_agent: the running agent (process " + number +
                                   ") reads forwarded commands from " + home +
                                   "/mgmt/bin/zebargs, " + gone + "\n"))
      << output;
  std::filesystem::create_directories(sandbox.folder() / "other");
  sandbox.Set("BRUMEL_VESK_HOME", sandbox.folder() / "other");
  EXPECT_EQ(sandbox.Run({}, &output), ZEB_EXIT_ALREADY_RUNNING);
  EXPECT_TRUE(Contains(output, "startup_test_agent: the running agent is process " + number +
                                   ", home " + home + ", " + gone + ", or start this one with"))
      << output;
  EXPECT_FALSE(Contains(output, "SHUTDOWN;")) << output;  // a command cannot reach it
  ASSERT_EQ(kill(agent, SIGTERM), 0);
  EXPECT_EQ(WaitEnd(sandbox, agent), 0);
  EXPECT_TRUE(sandbox.NothingLeft());
}

// -h, --help and --version are answered by the invocation itself, with or
// without a running agent, which never sees them.
TEST(Places, HelpAndVersionAreAnsweredWithoutTheAgent) {
  AgentSandbox sandbox;
  for (bool running : {false, true}) {
    pid_t agent = running ? sandbox.Start({}) : -1;
    if (running) {
      ASSERT_TRUE(sandbox.WaitReady(agent));
    }
    std::string output;
    EXPECT_EQ(sandbox.Run({"--version"}, &output), 0);
    EXPECT_EQ(output, std::string("startup_test_agent ") + ZEB_VERSION + "\n");
    for (const char* help : {"-h", "--help"}) {
      EXPECT_EQ(sandbox.Run({help}, &output), 0);
      EXPECT_EQ(output.rfind("usage: startup_test_agent [fast]", 0), 0u) << output;
      EXPECT_TRUE(Contains(output, "  forwarded commands  " + sandbox.folder().path() +
                                       "/mgmt/bin/zebargs\n"))
          << output;
    }
    if (running) {
      EXPECT_EQ(sandbox.Out("commands"), "");
      EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
      EXPECT_EQ(WaitEnd(sandbox, agent), 0);
    }
  }
  EXPECT_TRUE(sandbox.NothingLeft());
}

}  // namespace
