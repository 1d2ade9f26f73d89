// The real zebapipe serving stand-in platform processes that load the real
// exit library: records of every kind reach its routers, a shutdown with
// processes connected ends every router and leaves nothing, a process
// killed while the agent runs is cleaned up while the agent serves on,
// hostile words in the shared area neither stop the agent nor its intake,
// and records of a killed agent's crash window reach the next agent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "foundation/sysv/zeb_common_area.h"
#include "testkit/stopped_process.h"
#include "tests/zebapipe/agent_area.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// Records of every kind, as the stand-in platform process sends them:
// performance, end-to-end, in-flight, workflow and alert. In-flight records
// name their return address: the agent publishes none yet.
const std::vector<std::string> kRecords = {"perf 2", "ete 3", "inflight 5 catcher http://h:1",
                                           "inflight 7 catcher http://h:1 routes 2",
                                           "alert 2 16 attention"};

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

// Processes of every element of the example directory, by turns; ORDERS
// runs its exit in blocking mode.
const Connected kElements[] = {{"business", "QUOTES"},
                               {"business", "ORDERS"},
                               {"business", "BILLING"},
                               {"bridge", "ORDERBRIDGE"},
                               {"client", "ORDERCLIENT"}};

// Starts the agent and count processes registered with it, each with one
// record sent, and notes their objects. The agent's pid, or -1.
pid_t StartWithProcesses(ZebapipeSandbox& sandbox, size_t count,
                         std::vector<PlatformProcess*>* processes) {
  pid_t agent = sandbox.StartServingAgent();
  EXPECT_GT(agent, 0) << sandbox.FrameworkLog();
  for (size_t i = 0; agent > 0 && i < count; ++i) {
    const Connected& element = kElements[i % std::size(kElements)];
    PlatformProcess* platform = sandbox.StartPlatform(element.type, element.name);
    EXPECT_NE(platform, nullptr) << element.name;
    if (platform == nullptr) return -1;
    EXPECT_EQ(platform->Call("initialize"), "initialize 1") << element.name;
    EXPECT_EQ(platform->Call("perf 1"), "perf 1") << element.name;
    processes->push_back(platform);
  }
  sandbox.NoteObjects();
  return agent;
}

// A stop signal takes the path of a forwarded SHUTDOWN: the agent ends with
// 0 and leaves nothing, a second signal does not cut the shutdown short,
// the framework log says why it ended, and the processes learn of the end
// at their next record, which waits for the next agent (a blocking process
// that ends first is told that it was lost).
TEST(Platform, StopSignalsShutTheAgentDownInOrder) {
  struct Case {
    int first;
    int second;
  };
  const Case cases[] = {{SIGTERM, SIGINT}, {SIGINT, SIGHUP}, {SIGHUP, SIGTERM}};
  for (const Case& c : cases) {
    const std::string first = std::string("SIG") + sigabbrev_np(c.first);
    const std::string second = std::string("SIG") + sigabbrev_np(c.second);
    SCOPED_TRACE(first);
    ZebapipeSandbox sandbox;
    std::vector<PlatformProcess*> processes;
    pid_t agent = StartWithProcesses(sandbox, 10, &processes);
    ASSERT_GT(agent, 0);

    // Both come before the agent has taken either (it is stopped while they
    // are sent); it takes the lower signal number first.
    ASSERT_TRUE(StopProcess(agent));
    kill(agent, c.first);
    kill(agent, c.second);
    kill(agent, SIGCONT);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
    const std::string log = sandbox.FrameworkLog();
    EXPECT_EQ(CountOf(log, "Signal " + first + " received, "), 1) << log;
    EXPECT_EQ(CountOf(log, "Signal " + second + " received, "), 1) << log;
    EXPECT_EQ(CountOf(log, " received, shutting down"), 1) << log;
    EXPECT_EQ(CountOf(log, " received, shutdown in progress"), 1) << log;
    for (PlatformProcess* platform : processes) {
      // The record waits for the next agent; a blocking process that ends
      // before one runs is told that it was lost.
      EXPECT_EQ(platform->Call("perf 1"), "perf 1");
      EXPECT_TRUE(platform->TakeErrors().empty());
      EXPECT_EQ(platform->Call("terminate"), "terminate 1");
      std::vector<std::string> errors = platform->TakeErrors();
      EXPECT_EQ(errors.size(), platform == processes[1] || platform == processes[6] ? 1u : 0u);
      for (const std::string& error : errors) EXPECT_TRUE(Contains(error, "retcode=10018"));
      EXPECT_EQ(platform->Call("exit"), "");
      EXPECT_EQ(platform->Wait(), 0);
    }
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

// Words of the shared area that any process of the agent's group can
// write, written into the area of a running agent: it reports and repairs
// the damage, stays up, takes later registrations and their records, and
// shuts down cleanly.
TEST(Platform, HostileWordsInTheAreaNeitherStopTheAgentNorItsIntake) {
  struct Case {
    const char* what;
    void (*damage)(CommonArea* area, ApplicationEntry* table);
  };
  const Case cases[] = {
      {"active_index 0x7FFFFFF0", [](CommonArea* a, ApplicationEntry*) { a->active_index = 0x7FFFFFF0; }},
      {"free_index 77777", [](CommonArea* a, ApplicationEntry*) { a->free_index = 77777; }},
      {"link of an active entry",
       [](CommonArea* a, ApplicationEntry* t) { t[a->active_index].next = 12345; }},
      {"back link of an active entry",
       [](CommonArea* a, ApplicationEntry* t) { t[a->active_index].prev = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZebapipeSandbox sandbox;
    sandbox.Set("FEP_TRACE", kRouterTrace);
    std::vector<PlatformProcess*> processes;
    pid_t agent = StartWithProcesses(sandbox, 1, &processes);
    ASSERT_GT(agent, 0);
    PlatformProcess* before = processes[0];

    CommonArea* area = AttachArea(sandbox);
    ASSERT_NE(area, nullptr);
    auto* table = static_cast<ApplicationEntry*>(
        shmat(shmget(area->entry_shm_info.key.key, 0, 0), nullptr, 0));
    ASSERT_NE(table, reinterpret_cast<ApplicationEntry*>(-1));
    c.damage(area, table);
    shmdt(table);
    shmdt(area);

    // A blocking process: a report that concerns it reaches it.
    PlatformProcess* after = sandbox.StartPlatform("business", "ORDERS");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Call("initialize"), "initialize 1");
    EXPECT_EQ(after->Call("perf 2"), "perf 1");
    EXPECT_TRUE(sandbox.WaitForOutput(agent, kHandedOver, 2)) << sandbox.Output(agent);
    // Reported where it was found: in the operator log by the agent, or to
    // the process that found it.
    const std::vector<std::string> errors = after->TakeErrors();
    const bool toProcess = std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
      return Contains(e, "retcode=10009");
    });
    EXPECT_TRUE(toProcess || Contains(sandbox.FrameworkLog(), "lists rebuilt")) << sandbox.FrameworkLog();
    EXPECT_TRUE(sandbox.Running(agent));

    for (PlatformProcess* platform : {before, after}) EndProcess(platform);
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

// Words that the agent owns or that describe its tables, written into the
// area of a running agent with processes registered, as any process of its
// group can: the processes registered before and after write on, every
// record reaches the agent, each process is served once and a request to
// end reaches the process it names and no other, and the agent restores
// the word and counts the repair in its log.
TEST(Platform, OwnedWordsChangedByAnotherProcessAreRestoredAndCounted) {
  struct Case {
    const char* what;
    const char* word;
    void (*damage)(CommonArea* area);
  };
  const Case cases[] = {
      {"agent_proc of no process", "agent_proc",
       [](CommonArea* a) {
         const uint32_t none = 0x3FFFFFF0;
         memcpy(a->agent_proc.id.ProcessId, &none, sizeof none);
       }},
      {"max_wait 0", "max_wait", [](CommonArea* a) { a->max_wait = 0; }},
      {"max_wait 10", "max_wait", [](CommonArea* a) { a->max_wait = 10; }},
      {"max_bc 1", "max_bc", [](CommonArea* a) { a->max_bc = 1; }},
      {"entry_table_size 0", "entry_table_size", [](CommonArea* a) { a->entry_table_size = 0; }},
      {"entry_table_size of one entry", "entry_table_size",
       [](CommonArea* a) { a->entry_table_size = sizeof(ApplicationEntry); }},
  };
  constexpr int kEach = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZebapipeSandbox sandbox;
    sandbox.Set("FEP_TRACE", kRouterTrace);
    std::vector<PlatformProcess*> processes;
    pid_t agent = StartWithProcesses(sandbox, 3, &processes);
    ASSERT_GT(agent, 0);
    CommonArea* area = AttachArea(sandbox);
    ASSERT_NE(area, nullptr);
    c.damage(area);
    shmdt(area);

    for (const Connected& element : {kElements[3], kElements[4]}) {
      PlatformProcess* platform = sandbox.StartPlatform(element.type, element.name);
      ASSERT_NE(platform, nullptr);
      EXPECT_EQ(platform->Call("initialize"), "initialize 1") << element.name;
      processes.push_back(platform);
    }
    for (PlatformProcess* platform : processes)
      EXPECT_EQ(platform->Call("perfs " + std::to_string(kEach) + " 1"), "perfs 1");
    const int sent = 3 + static_cast<int>(processes.size()) * kEach;
    EXPECT_TRUE(sandbox.WaitForOutput(agent, "Cache data type = 3, ", sent)) << sandbox.Output(agent);
    EXPECT_TRUE(sandbox.WaitForLog("word " + std::string(c.word) + " restored"))
        << sandbox.FrameworkLog();
    // Each process once; asked to end through its element, each of two
    // early processes alone hears it.
    std::string rows;
    EXPECT_EQ(sandbox.Jolctl({"get", "INSTANCES"}, &rows), 0);
    EXPECT_EQ(ParseRows(rows).size(), processes.size()) << rows;
    EXPECT_EQ(sandbox.Forward({"-stop", "-n", "QUOTES"}), 0);
    EXPECT_EQ(sandbox.Forward({"-stop", "-n", "BILLING"}), 0);
    for (PlatformProcess* platform : processes) {
      const bool asked = platform == processes[0] || platform == processes[2];
      EXPECT_EQ(platform->Call("checkterm"), std::string("checkterm 1 terminate=") + (asked ? "1" : "0"));
    }
    EXPECT_TRUE(sandbox.Running(agent));

    for (PlatformProcess* platform : processes) EndProcess(platform);
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
    EXPECT_EQ(CountOf(sandbox.Output(agent), "Cache data type = 3, "), sent);
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

// A process of the agent's group stopped while it holds the anchor lock (a
// signal, a debugger) does not hold up the agent's end: the routers that
// free their entries give up the lock at its bound once the agent ends.
TEST(Platform, AProcessStoppedHoldingTheAnchorLockDoesNotHoldUpTheShutdown) {
  ZebapipeSandbox sandbox;
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  PlatformProcess* platform = sandbox.StartPlatform("business", "QUOTES");
  ASSERT_NE(platform, nullptr);
  ASSERT_EQ(platform->Call("initialize"), "initialize 1");

  CommonArea* area = AttachArea(sandbox);
  ASSERT_NE(area, nullptr);
  const int lock = semget(area->anchor_lock.key.key, 0, 0);
  shmdt(area);
  ASSERT_GE(lock, 0);
  const pid_t holder = StoppedLockHolder(lock);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(semctl(lock, 0, GETPID), holder);

  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.FrameworkLog();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EndProcess(platform);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// An agent killed after its table grew leaves nothing that the clean-up of
// the next agent cannot find: the old table's segment went when it moved.
TEST(Platform, AnAgentKilledAfterItsTableGrewLeavesNothingBehind) {
  ZebapipeSandbox sandbox;
  std::vector<PlatformProcess*> processes;
  pid_t agent = StartWithProcesses(sandbox, 11, &processes);
  ASSERT_GT(agent, 0);
  kill(agent, SIGKILL);
  EXPECT_EQ(sandbox.Wait(agent), 128 + SIGKILL);
  for (PlatformProcess* platform : processes) EndProcess(platform);

  // The next agent's clean-up removes what the killed one left.
  agent = sandbox.StartAgent();
  ASSERT_TRUE(sandbox.WaitForLog("Initialization Complete", 2)) << sandbox.FrameworkLog();
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// The crash window: records that a killed agent left unread in its queue
// and records written while no agent ran reach the next agent, in blocking
// and in non-blocking mode; none is lost. The agent is stopped before it is
// killed, so that the records written meanwhile lie in its queue. A
// record's write tests the agent's life only now and then: the process may
// notice the kill at once, or not before the next agent runs, and its
// records written meanwhile go to the local cache or to the dead agent's
// queue. The exit library's test build shows both ends for certain.
TEST(Platform, RecordsOfTheCrashWindowReachTheNextAgent) {
  struct Case {
    const char* element;    // ORDERS blocks, QUOTES does not
    const char* library;    // the exit library that the process loads
    const char* lifeCheck;  // milliseconds that a write trusts the last test
    const char* how;
  };
  const Case cases[] = {
      {"ORDERS", ZEBSPIPE_PATH, "", "shipped"},
      {"QUOTES", ZEBSPIPE_PATH, "", "shipped"},
      {"ORDERS", ZEBSPIPE_TEST_PATH, "0", "noticed at once"},
      {"QUOTES", ZEBSPIPE_TEST_PATH, "0", "noticed at once"},
      {"ORDERS", ZEBSPIPE_TEST_PATH, "3600000", "not noticed"},
      {"QUOTES", ZEBSPIPE_TEST_PATH, "3600000", "not noticed"},
  };
  constexpr int kEach = 5;
  for (const auto& [element, library, lifeCheck, how] : cases) {
    SCOPED_TRACE(std::string(element) + ", " + how);
    ZebapipeSandbox sandbox;
    sandbox.Set("FEP_TRACE", kRouterTrace);
    sandbox.UseExitLibrary(library);
    sandbox.Set("ZEB_LIFE_CHECK_MS", lifeCheck);
    pid_t agent = sandbox.StartServingAgent();
    ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
    PlatformProcess* platform = sandbox.StartPlatform("business", element);
    ASSERT_NE(platform, nullptr);
    ASSERT_EQ(platform->Call("initialize"), "initialize 1");
    ASSERT_EQ(platform->Call("perfs " + std::to_string(kEach) + " 1"), "perfs 1");
    ASSERT_TRUE(WaitUntilHandedOver(sandbox, agent, kEach)) << sandbox.Output(agent);

    ASSERT_TRUE(StopProcess(agent));
    ASSERT_EQ(platform->Call("perfs " + std::to_string(kEach) + " 1"), "perfs 1");
    kill(agent, SIGKILL);
    EXPECT_EQ(sandbox.Wait(agent), 128 + SIGKILL);
    EXPECT_EQ(CountOf(sandbox.Output(agent), kHandedOver), kEach);
    // No agent runs now: whether the exit has noticed yet or not, the
    // records wait in the dead queue or in its local cache.
    ASSERT_EQ(platform->Call("perfs " + std::to_string(kEach) + " 1"), "perfs 1");

    agent = sandbox.StartAgent();
    ASSERT_TRUE(sandbox.WaitUntilServing(agent, 2)) << sandbox.FrameworkLog();
    ASSERT_EQ(platform->Call("perfs " + std::to_string(kEach) + " 1"), "perfs 1");
    EXPECT_TRUE(sandbox.WaitForOutput(agent, kHandedOver, 3 * kEach)) << sandbox.Output(agent);
    EXPECT_TRUE(platform->TakeErrors().empty());
    EndProcess(platform);
    EXPECT_EQ(CountOf(sandbox.Output(agent), kHandedOver), 3 * kEach);
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
    sandbox.NoteObjects();
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

// The records that lines of the framework log count as lost by who.
int CountedLosses(const std::string& log, const std::string& who) {
  const std::regex line("Detail\\(ZEBRC_[A-Z_]+ " + who + ": ([0-9]+) records (lost|dropped)");
  int counted = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    counted += std::stoi((*it)[1]);
  return counted;
}

// A process whose local cache overflows while no agent runs tells the next
// agent that it reaches how many records it lost: every record it wrote is
// either handed over or counted in that agent's log, which names the
// process.
TEST(Platform, RecordsLostWhileNoAgentRanAreCountedInTheNextAgentsLog) {
  ZebapipeSandbox sandbox;
  sandbox.Set("FEP_TRACE", kRouterTrace);
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  PlatformProcess* platform = sandbox.StartPlatform("business", "QUOTES");
  ASSERT_NE(platform, nullptr);
  ASSERT_EQ(platform->Call("initialize"), "initialize 1");
  ASSERT_EQ(platform->Call("perfs 1 1"), "perfs 1");
  ASSERT_TRUE(WaitUntilHandedOver(sandbox, agent, 1)) << sandbox.Output(agent);
  kill(agent, SIGKILL);
  EXPECT_EQ(sandbox.Wait(agent), 128 + SIGKILL);

  // More one-event records (728 bytes) than the local cache holds.
  constexpr int kSent = 0xFFFFF / 728 + 40;
  ASSERT_EQ(platform->Call("perfs " + std::to_string(kSent) + " 1"), "perfs 1");
  agent = sandbox.StartAgent();
  ASSERT_TRUE(sandbox.WaitUntilServing(agent, 2)) << sandbox.FrameworkLog();
  ASSERT_EQ(platform->Call("checkterm"), "checkterm 1 terminate=0");
  const std::string who = "QUOTES process " + std::to_string(platform->Pid());
  EndProcess(platform);
  EXPECT_TRUE(sandbox.WaitForLog(who + ": ")) << sandbox.FrameworkLog();
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  const int handed = CountOf(sandbox.Output(agent), "Cache data type = 3, ");
  const std::string log = sandbox.FrameworkLog();
  EXPECT_GT(CountedLosses(log, who), 0) << log;
  EXPECT_EQ(handed + CountedLosses(log, who), kSent) << log;
  sandbox.NoteObjects();
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// Resident memory of process pid in kilobytes, -1 when unknown.
long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The agent keeps no record once its consumers have had it: its resident
// memory stays flat however many records pass.
TEST(Platform, TheAgentsMemoryStaysFlatOverAHundredThousandRecords) {
  ZebapipeSandbox sandbox;
  // Memory freed in a sanitizer build is reused soon, as it is otherwise.
  const char* asan = getenv("ASAN_OPTIONS");
  sandbox.Set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=1");
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();
  // A blocking process: no record is lost however fast it writes.
  PlatformProcess* platform = sandbox.StartPlatform("business", "ORDERS");
  ASSERT_NE(platform, nullptr);
  ASSERT_EQ(platform->Call("initialize"), "initialize 1");
  ASSERT_EQ(platform->Call("perfs 10000 1"), "perfs 1");
  const long before = ResidentKilobytes(agent);
  ASSERT_EQ(platform->Call("perfs 90000 1"), "perfs 1");
  EXPECT_TRUE(platform->Errors().empty()) << platform->Errors().front();
  // Its end waits until the agent has taken every record.
  EndProcess(platform);
  const long after = ResidentKilobytes(agent);
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 8 * 1024) << before << " kB before, " << after << " kB after";
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
}

}  // namespace
