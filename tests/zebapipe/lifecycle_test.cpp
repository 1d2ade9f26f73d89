// The life of the real zebapipe: start-up, what it serves the framework, its
// shutdown from the command line and from the framework, a second agent, a
// shutdown during start-up, a start while the shared-memory area cannot be
// made, restarts after every kind of end with idle processes connected,
// the folders of a fresh home, stale restart files and a busy HTTP port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/process/zeb_identity.h"
#include "foundation/startup/zeb_startup.h"
#include "foundation/sysv/zeb_shm.h"
#include "platform/settings/settings.h"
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

// As the by-hand block does when pasted whole: the agent, a platform process
// and jolctl start one right after the other, then a forwarded SHUTDOWN; or
// the SHUTDOWN alone comes right after the agent's start. jolctl and the
// forwarder wait for the agent that is starting, so the rows show and the
// agent ends, round after round whatever the start's pace.
TEST(Lifecycle, ClientsStartedWithTheAgentWaitForIt) {
  for (bool askRows : {true, false}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(askRows ? "jolctl, then SHUTDOWN" : "SHUTDOWN alone") +
                   ", round " + std::to_string(round));
      ZebapipeSandbox sandbox;
      pid_t agent = sandbox.StartAgent();
      pid_t platform = sandbox.Start(
          PLATFORM_PROCESS_PATH, {ZEBSPIPE_PATH, "serve", "business", "QUOTES", "EXAMPLENODE"});
      if (askRows) {
        std::string rows;
        EXPECT_EQ(sandbox.Jolctl({"-c", "buselmt,actprocs,status", "get", "SVRSTATUS"}, &rows), 0)
            << rows;
        EXPECT_TRUE(Contains(rows, "\nQUOTES\t")) << rows;
      }
      std::string forwarded;
      EXPECT_EQ(sandbox.Run(ZEBAPIPE_PATH, {"SHUTDOWN"}, &forwarded), 0) << forwarded;
      EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
      kill(platform, SIGKILL);
      sandbox.Wait(platform);
    }
  }
}

// While its shared-memory area cannot be made (its key is held by a live
// process here), the agent says so and runs on; it makes the area once the
// key is free, and then serves.
TEST(Lifecycle, AnAgentWithoutItsAreaRunsOnAndServesOnceItCanMakeIt) {
  ZebapipeSandbox sandbox;
  // The area's key file names this live process, and an area of ours that
  // this process made under that file (its mark says so) and keeps
  // attached holds the area's key.
  const std::string area = "/tmp/" + sandbox.prefix() + "_veskuvo.shm";
  WriteFile(area, std::to_string(getpid()) + "\n");
  struct stat file;
  ASSERT_EQ(stat(area.c_str(), &file), 0);
  constexpr unsigned kBytes = 64;
  const int segment =
      shmget(ftok(area.c_str(), sandbox.KeyFileId()), kBytes + sizeof(SegmentMark), IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(segment, 0);
  void* attached = shmat(segment, nullptr, 0);
  ASSERT_NE(attached, reinterpret_cast<void*>(-1));
  const ProcessIdentity own = OwnIdentity();
  const SegmentMark mark = {ZEB_SEGMENT_MARK,
                            kBytes,
                            own.pid,
                            static_cast<uint32_t>(own.start),
                            static_cast<uint32_t>(own.start >> 32),
                            static_cast<uint32_t>(own.boot),
                            static_cast<uint32_t>(own.boot >> 32),
                            static_cast<uint32_t>(file.st_ino)};
  memcpy(static_cast<char*>(attached) + kBytes, &mark, sizeof mark);
  pid_t agent = sandbox.StartAgent();
  EXPECT_TRUE(sandbox.WaitForLog("The shared-memory area cannot be made")) << sandbox.FrameworkLog();
  EXPECT_TRUE(Contains(sandbox.FrameworkLog(), "ZEBRC_FAILED_ALLOCATION"));
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return sandbox.Jolctl({"identity"}) == 0; }));
  EXPECT_TRUE(sandbox.Running(agent));
  EXPECT_FALSE(Contains(sandbox.FrameworkLog(), "Initialization Complete"));

  shmdt(attached);
  shmctl(segment, IPC_RMID, nullptr);
  unlink(area.c_str());
  ASSERT_TRUE(sandbox.WaitUntilServing(agent)) << sandbox.FrameworkLog();
  PlatformProcess* platform = sandbox.StartPlatform("business", "QUOTES");
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->Call("initialize"), "initialize 1");
  EXPECT_EQ(platform->Call("terminate"), "terminate 1");
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// The processes named in the INSTANCES rows.
std::multiset<std::string> Instances(ZebapipeSandbox& sandbox) {
  std::string output;
  std::multiset<std::string> names;
  if (sandbox.Jolctl({"get", "INSTANCES"}, &output) != 0) return names;
  for (const Row& row : ParseRows(output)) names.insert(row.at("name"));
  return names;
}

// The process id in the agent's args key file, 0 when there is none.
pid_t AgentPid(const ZebapipeSandbox& sandbox) {
  const std::string text = ReadFile("/tmp/" + sandbox.prefix() + "_veskuvo.sem.args");
  return text.empty() ? 0 : static_cast<pid_t>(std::stoi(text));
}

bool IsZombie(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
}

// However an agent ends (a SHUTDOWN, a kill -9 seen by its parent, or a
// kill -9 whose parent does not reap it, so that it stays a zombie), the
// next agent starts and serves, and the idle processes that were connected
// to the first one (they only check for a terminate request) register with
// it: they are in its INSTANCES rows.
TEST(Lifecycle, TheNextAgentServesTheIdleProcessesOfAnEndedOne) {
  enum class End { kShutdown, kKill, kKillUnreaped };
  const std::pair<const char*, End> cases[] = {
      {"forwarded SHUTDOWN", End::kShutdown},
      {"kill -9", End::kKill},
      {"kill -9, parent does not reap", End::kKillUnreaped},
  };
  const std::vector<std::string> serve = {ZEBSPIPE_PATH, "serve", "business", "QUOTES",
                                          "EXAMPLENODE"};
  const std::multiset<std::string> two = {"QUOTES", "QUOTES"};
  for (const auto& [what, end] : cases) {
    SCOPED_TRACE(what);
    ZebapipeSandbox sandbox;
    pid_t parent = 0;
    pid_t first = 0;
    if (end == End::kKillUnreaped) {
      parent = sandbox.Start("/bin/sh", {"-c", std::string(ZEBAPIPE_PATH) + " & exec sleep 600"});
      ASSERT_TRUE(sandbox.WaitForLog("Initialization Complete")) << sandbox.FrameworkLog();
      first = AgentPid(sandbox);
    } else {
      first = sandbox.StartServingAgent();
    }
    ASSERT_GT(first, 0) << sandbox.FrameworkLog();
    std::vector<pid_t> idle;
    for (int i = 0; i < 2; ++i) idle.push_back(sandbox.Start(PLATFORM_PROCESS_PATH, serve));
    ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return Instances(sandbox) == two; }));

    if (end == End::kShutdown) {
      EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
      EXPECT_EQ(sandbox.Wait(first), 0);
    } else {
      kill(first, SIGKILL);
      if (end == End::kKill) {
        EXPECT_EQ(sandbox.Wait(first), 128 + SIGKILL);
      } else {
        ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return IsZombie(first); }));
      }
    }
    pid_t next = sandbox.StartAgent();
    ASSERT_TRUE(sandbox.WaitUntilServing(next, 2)) << sandbox.FrameworkLog() << sandbox.Output(next);
    EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return Instances(sandbox) == two; }))
        << sandbox.FrameworkLog();
    if (end == End::kKillUnreaped) {
      EXPECT_TRUE(IsZombie(first));
    }

    for (pid_t process : idle) {
      kill(process, SIGTERM);
      EXPECT_EQ(sandbox.Wait(process), 0) << sandbox.Output(process);
    }
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(next), 0) << sandbox.Output(next);
    if (parent != 0) {
      kill(parent, SIGKILL);
      sandbox.Wait(parent);
    }
    sandbox.NoteObjects();
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

// What the agent finds of its home at start: a fresh home, where it makes
// the folders it needs (for its owner alone) and can be told to shut down;
// temporary restart files that a crash left, which it removes while keeping
// other files.
TEST(Lifecycle, TheAgentMakesItsFoldersAndRemovesStaleRestartFiles) {
  struct Case {
    const char* what;
    void (*prepare)(const std::filesystem::path& home);
    void (*check)(const std::filesystem::path& home);
  };
  const Case cases[] = {
      {"fresh home",
       [](const std::filesystem::path& home) { std::filesystem::remove_all(home / "mgmt"); },
       [](const std::filesystem::path& home) {
         struct stat folder;
         ASSERT_EQ(stat((home / "mgmt/bin").c_str(), &folder), 0);
         EXPECT_EQ(folder.st_mode & 0777, 0700u);
       }},
      {"stale restart files",
       [](const std::filesystem::path& home) {
         WriteFile(home / "mgmt/bin/zebrst.a1B2c3", "left by a crash");
         WriteFile(home / "mgmt/bin/zebrst.keep", "not a temporary");
       },
       [](const std::filesystem::path& home) {
         EXPECT_FALSE(std::filesystem::exists(home / "mgmt/bin/zebrst.a1B2c3"));
         EXPECT_EQ(ReadFile(home / "mgmt/bin/zebrst.keep"), "not a temporary");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZebapipeSandbox sandbox;
    const std::filesystem::path home = sandbox.folder().path();
    c.prepare(home);
    pid_t agent = sandbox.StartServingAgent();
    ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
    c.check(home);
    // An activity pass rewrites the restart file.
    EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return std::filesystem::exists(home / "mgmt/bin/zebrst"); }));
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
    EXPECT_FALSE(Contains(sandbox.FrameworkLog(), "ZEBRC_FAILED_FILE")) << sandbox.FrameworkLog();
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

// An agent whose HTTP server cannot listen (its port is taken, its address
// is no interface's) says so on standard error and in its log, with the
// address, the port, why and the settings to change, and advertises no
// in-flight address to its processes.
TEST(Lifecycle, AnAgentWhoseHttpServerCannotListenSaysWhyAndAdvertisesNoAddress) {
  const struct {
    const char* name;
    bool portTaken;
    const char* address;
    const char* why;
  } cases[] = {
      {"port taken", true, "127.0.0.1", "Address already in use"},
      {"address of no interface", false, "192.0.2.1", "Cannot assign requested address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZebapipeSandbox sandbox;
    uint16_t port = FreeLoopbackPort();
    const int taken = c.portTaken ? ListenOnLoopback(&port) : -1;
    ASSERT_TRUE(!c.portTaken || taken >= 0);
    sandbox.Set("HXV_PORT", std::to_string(port));
    sandbox.Set("HXV_ADDRESS", c.address);
    pid_t agent = sandbox.StartServingAgent();
    ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
    const std::string said = "The in-flight HTTP server cannot listen on port " +
                             std::to_string(port) + " of address " + c.address +
                             " (HXV1_New returned 0x7c4c8004: " + c.why +
                             "): this agent takes no in-flight events from other agents and "
                             "advertises no address; set HXV_ADDRESS to an address of this host "
                             "(unset: every interface) and HXV_PORT to a free port";
    EXPECT_TRUE(Contains(sandbox.FrameworkLog(), "ZEBYDERR " + said)) << sandbox.FrameworkLog();
    EXPECT_TRUE(Contains(sandbox.Output(agent), "zebapipe: " + said)) << sandbox.Output(agent);
    PlatformProcess* platform = sandbox.StartPlatform("client", "ORDERCLIENT");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->Call("initialize"), "initialize 1");
    const std::string status = platform->Call("status");
    EXPECT_EQ(status.substr(status.find("catcher=")), "catcher=") << status;
    EXPECT_EQ(platform->Call("terminate"), "terminate 1");
    if (taken >= 0) close(taken);
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

// Settings that the framework and the in-flight exchange read are checked
// as the agent's own: a value out of bounds, a peer list that cannot be
// read, a trace item without a prefix, a node that the directory does not
// name (with those it names) or a server address that is none, is reported
// once in the log (ZEBRC_FAILED_CONFIG naming it, the value, its bounds and
// the default used) and warned of on standard error, and nothing else says
// it again; the framework applies the value as the agent read it.
TEST(Lifecycle, FrameworkAndInflightSettingsOutOfBoundsAreWarnedOf) {
  ZebapipeSandbox sandbox;
  sandbox.Set("JOL_MAX_ROWS", "0");
  sandbox.Set("ZEBAPROUTES", "5000");
  sandbox.Set("ZEBAPPEERS", "10.0.0.0/33");
  sandbox.Set("FEP_TRACE", ":::zz");
  sandbox.Set("WYDNODENAME", "NOSUCHNODE");
  sandbox.Set("HXV_ADDRESS", "1.2.3");
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  const std::string log = sandbox.FrameworkLog();
  const std::string output = sandbox.Output(agent);
  for (const std::string& warning :
       {std::string("JOL_MAX_ROWS=0 is outside its bounds 1 to 1000000: the default 10000 is used instead"),
        std::string("ZEBAPROUTES=5000 is outside its bounds 1 to 4096: the default 256 is used instead"),
        std::string("ZEBAPPEERS=10.0.0.0/33 is not a list of networks a.b.c.d/n and addresses separated by \",\" "
                    "or blanks, or \"*\" (any peer): only this host and the directory's machines are taken as "
                    "peers"),
        RefusedSettingText(*FindSetting("FEP_TRACE"), ":::zz"),
        RefusedSettingText(*FindSetting("HXV_ADDRESS"), "1.2.3"),
        std::string("WYDNODENAME=NOSUCHNODE is not a node that the directory names (the directory's nodes: "
                    "EXAMPLENODE, REMOTENODE): it is kept, and no node entry of the directory is read")}) {
    EXPECT_EQ(CountOf(output, "zebapipe: Warning: " + warning + "\n"), 1) << output;
    EXPECT_EQ(CountOf(log, "Detail(ZEBRC_FAILED_CONFIG " + warning + ") "), 1) << log;
    EXPECT_EQ(CountOf(log, warning.substr(0, warning.find('=') + 1)), 1) << log;
  }
  EXPECT_FALSE(Contains(log, "Setting ignored")) << log;
  EXPECT_FALSE(Contains(output, "cannot listen")) << output;
  sandbox.Set("FEP_TRACE", "");
  sandbox.Set("WYDNODENAME", "EXAMPLENODE");
  sandbox.Set("HXV_ADDRESS", "127.0.0.1");

  // The framework applies the value that the agent read: its samples hold
  // one row at most.
  sandbox.Set("JOL_MAX_ROWS", "1");
  sandbox.Set("ZEBAPROUTES", "");
  agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  std::string rows;
  EXPECT_EQ(sandbox.Jolctl({"get", "SVRSTATUS"}, &rows), 1) << rows;
  EXPECT_TRUE(Contains(rows, "the sample stopped at the limit of 1 rows")) << rows;
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
