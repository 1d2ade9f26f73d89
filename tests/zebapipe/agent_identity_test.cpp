// The agent as registering processes know it, and the words of their
// registrations, against what a process of the agent's group or an
// unlucky pid can do: a killed agent whose pid another process took holds
// up neither the next agent nor the processes, and its records are counted;
// the agent's identity word zeroed is restored within about a second
// although no process can register meanwhile; words of an active entry
// changed by another process are restored from the agent's copy of the
// registration, so that the process is counted once, asked to end when
// told, and its entry freed at its end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/sysv/zeb_common_area.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

constexpr char kRouterTrace[] = "ZEB.agent.router";
constexpr char kHandedOver[] = "Cache data type = ";

// The path of the agent's area key file in the sandbox.
std::string AreaKeyFile(ZebapipeSandbox& sandbox) {
  return "/tmp/" + sandbox.prefix() + "_veskuvo.shm";
}

// The area of the running agent as any process of its group attaches it.
CommonArea* AttachArea(ZebapipeSandbox& sandbox) {
  const key_t key = ftok(AreaKeyFile(sandbox).c_str(), sandbox.KeyFileId());
  void* area = shmat(shmget(key, 0, 0), nullptr, 0);
  return area != reinterpret_cast<void*>(-1) ? static_cast<CommonArea*>(area) : nullptr;
}

// Its application table, attached the same way.
ApplicationEntry* AttachTable(const CommonArea* area) {
  void* table = shmat(shmget(area->entry_shm_info.key.key, 0, 0), nullptr, 0);
  return table != reinterpret_cast<void*>(-1) ? static_cast<ApplicationEntry*>(table) : nullptr;
}

void EndProcess(PlatformProcess* platform) {
  EXPECT_EQ(platform->Call("terminate"), "terminate 1");
  EXPECT_EQ(platform->Call("exit"), "");
  EXPECT_EQ(platform->Wait(), 0);
}

// Starts the agent with the trace of what its routers hand over; its pid,
// or -1 (a failure reported).
pid_t StartTracedAgent(ZebapipeSandbox& sandbox) {
  sandbox.Set("FEP_TRACE", kRouterTrace);
  const pid_t agent = sandbox.StartServingAgent();
  EXPECT_GT(agent, 0) << sandbox.FrameworkLog();
  return agent;
}

// The trace line of each look of an agent at the area's words.
constexpr char kLook[] = "Waiting for new inline service";

// Starts the agent with the trace of its routers and of its looks at the
// area's words, the framework's time at its real pace (no timer of the
// framework, such as the minute's activity pass, falls due during a test);
// its pid, or -1 (a failure reported).
pid_t StartLookingAgent(ZebapipeSandbox& sandbox) {
  sandbox.Set("JOL_TIME_SCALE", "1");
  sandbox.Set("FEP_TRACE", std::string(kRouterTrace) + ",ZEB.agent.init");
  const pid_t agent = sandbox.StartServingAgent();
  EXPECT_GT(agent, 0) << sandbox.FrameworkLog();
  return agent;
}

// A process of element registered with the agent, one record of it handed
// over; null (a failure reported) when that did not come about.
PlatformProcess* StartRegistered(ZebapipeSandbox& sandbox, pid_t agent, const char* element) {
  PlatformProcess* platform = sandbox.StartPlatform("business", element);
  EXPECT_NE(platform, nullptr) << element;
  if (platform == nullptr) return nullptr;
  EXPECT_EQ(platform->Call("initialize"), "initialize 1");
  const int before = CountOf(sandbox.Output(agent), kHandedOver);
  EXPECT_EQ(platform->Call("perf 1"), "perf 1");
  const bool handed = sandbox.WaitForOutput(agent, kHandedOver, before + 1);
  EXPECT_TRUE(handed) << sandbox.Output(agent);
  return handed ? platform : nullptr;
}

// Ends the process, then the agent, which leaves nothing behind.
void EndBoth(ZebapipeSandbox& sandbox, pid_t agent, PlatformProcess* platform) {
  EndProcess(platform);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  sandbox.NoteObjects();
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// The variable that tells a run of this program that it runs in a pid
// namespace of its own.
constexpr char kInPidNamespace[] = "ZEB_TEST_IN_PID_NAMESPACE";

// Runs the current test case again in a pid namespace of its own, with a
// /proc of its own, as root can (unshare --pid --fork --mount-proc): there
// pids are few and the next one can be chosen. Skips the case with the
// reason when that is refused.
void RunInPidNamespace() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string errors =
      (std::filesystem::temp_directory_path() / ("pidns." + std::to_string(getpid()))).string();
  std::string output;
  const int status = RunProgram(
      {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", self, filter},
      ChildEnvironment({{kInPidNamespace, "1"},
                        {"GTEST_OUTPUT", ""},
                        {"GTEST_TOTAL_SHARDS", ""},
                        {"GTEST_SHARD_INDEX", ""}}),
      errors, &output);
  std::filesystem::remove(errors);
  if (!Contains(output, "[ RUN      ]")) GTEST_SKIP() << "no pid namespace: " << output;
  EXPECT_EQ(status, 0) << output;
}

// Starts a process that waits for its end at pid wanted, choosing the
// namespace's next pid; -1 when another process took it every time.
pid_t StartAtPid(pid_t wanted) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ofstream("/proc/sys/kernel/ns_last_pid") << wanted - 1 << std::flush;
    const pid_t child = fork();
    if (child == 0) {
      pause();
      _exit(0);
    }
    if (child == wanted) return child;
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  return -1;
}

// The agent is killed right after it serves and its pid taken at once by
// another process, which runs on:
// a process registering meanwhile is told at once that no agent runs
// (rather than waiting for an answer from that process), a process that
// ends meanwhile counts the records that it wrote since the kill as lost
// (none waits unread in the dead queue, counted nowhere), the next agent
// initialises (the leftover area's creator has ended, whatever runs at its
// pid), and the processes register with it.
TEST(AgentIdentity, AKilledAgentsPidTakenByAnotherProcessHoldsUpNobody) {
  if (getenv(kInPidNamespace) == nullptr) return RunInPidNamespace();
  ZebapipeSandbox sandbox;
  pid_t agent = StartTracedAgent(sandbox);
  ASSERT_GT(agent, 0);
  // Blocking processes: what they lose is reported to them.
  PlatformProcess* early = StartRegistered(sandbox, agent, "ORDERS");
  ASSERT_NE(early, nullptr);

  // The pid is taken at once: the agent is named by its pid and its start,
  // however soon the other process started.
  kill(agent, SIGKILL);
  EXPECT_EQ(sandbox.Wait(agent), 128 + SIGKILL);
  const pid_t impostor = StartAtPid(agent);
  ASSERT_EQ(impostor, agent) << "no process could be started at pid " << agent;

  PlatformProcess* late = sandbox.StartPlatform("business", "ORDERS");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->Call("initialize"), "initialize 1");
  EXPECT_TRUE(late->TakeErrors().empty());
  constexpr int kSinceTheKill = 7;
  ASSERT_EQ(early->Call("perfs " + std::to_string(kSinceTheKill) + " 1"), "perfs 1");
  EXPECT_EQ(early->Call("terminate"), "terminate 1");
  // A wake-up of the dead agent's reader may fail first (10017), once the
  // late process's clean-up has removed the dead agent's objects; what the
  // records cost is told once, at the end.
  std::vector<std::string> lost = early->TakeErrors();
  std::erase_if(lost, [](const std::string& e) { return Contains(e, "retcode=10017"); });
  ASSERT_EQ(lost.size(), 1u) << ::testing::PrintToString(lost);
  EXPECT_TRUE(Contains(lost[0], "retcode=10018")) << lost[0];
  EXPECT_EQ(ReplyValue(lost[0], "reason"), std::to_string(kSinceTheKill)) << lost[0];
  EXPECT_EQ(early->Call("exit"), "");
  EXPECT_EQ(early->Wait(), 0);

  agent = sandbox.StartAgent();
  ASSERT_TRUE(sandbox.WaitUntilServing(agent, 2)) << sandbox.FrameworkLog();
  EXPECT_EQ(late->Call("perf 1"), "perf 1");
  EXPECT_TRUE(sandbox.WaitForOutput(agent, kHandedOver, 1)) << sandbox.Output(agent);
  kill(impostor, SIGKILL);
  waitpid(impostor, nullptr, 0);
  EndBoth(sandbox, agent, late);
}

// The agent's identity word zeroed by another process of its group, as
// when the agent ends: registering processes refuse an agent that seems to
// end and do not wake it, and the agent restores the word by itself within
// about a second, long before its minute's activity pass (the framework's
// time runs at its real pace here).
TEST(AgentIdentity, TheAgentsZeroedIdentityIsRestoredWithoutARegistration) {
  ZebapipeSandbox sandbox;
  sandbox.Set("JOL_TIME_SCALE", "1");
  const pid_t agent = StartTracedAgent(sandbox);
  ASSERT_GT(agent, 0);
  CommonArea* area = AttachArea(sandbox);
  ASSERT_NE(area, nullptr);
  memset(area->agent_proc.id.ProcessId, 0, sizeof area->agent_proc.id.ProcessId);
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return PidOf(&area->agent_proc.id) == agent; },
                                       std::chrono::seconds(20)));
  shmdt(area);
  EXPECT_TRUE(sandbox.WaitForLog("word agent_proc restored")) << sandbox.FrameworkLog();

  PlatformProcess* platform = StartRegistered(sandbox, agent, "QUOTES");
  ASSERT_NE(platform, nullptr);
  EndBoth(sandbox, agent, platform);
}

// Words of an active entry that say whose it is, changed by another process
// of the agent's group while the process is registered: the agent restores
// them from its copy of the registration and counts the repair; the
// process is served once (one row in INSTANCES), a request to end it
// reaches it, and its entry is freed when it ends.
TEST(AgentIdentity, WordsOfAnActiveEntryAreRestoredFromTheAgentsCopy) {
  struct Case {
    const char* word;
    void (*damage)(ApplicationEntry* entry);
  };
  const Case cases[] = {
      {"flags", [](ApplicationEntry* e) { e->flags = 0; }},
      {"registered", [](ApplicationEntry* e) { e->registered.seconds -= 7; }},
      {"info", [](ApplicationEntry* e) { e->info.process.InitTime.milliseconds ^= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ZebapipeSandbox sandbox;
    const pid_t agent = StartTracedAgent(sandbox);
    ASSERT_GT(agent, 0);
    PlatformProcess* platform = StartRegistered(sandbox, agent, "QUOTES");
    ASSERT_NE(platform, nullptr);

    CommonArea* area = AttachArea(sandbox);
    ASSERT_NE(area, nullptr);
    ApplicationEntry* table = AttachTable(area);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(area->active_index, 0);
    c.damage(&table[0]);
    shmdt(table);

    // The request comes before or after the agent's own pass has restored
    // the word: either way it is this process's.
    EXPECT_EQ(sandbox.Forward({"-stop", "-n", "QUOTES"}), 0);
    EXPECT_EQ(platform->Call("checkterm"), "checkterm 1 terminate=1");
    EXPECT_TRUE(sandbox.WaitForLog("word " + std::string(c.word) + " of an active entry restored"))
        << sandbox.FrameworkLog();
    EXPECT_EQ(platform->Call("perf 1"), "perf 1");
    EXPECT_TRUE(sandbox.WaitForOutput(agent, kHandedOver, 2)) << sandbox.Output(agent);
    std::string rows;
    EXPECT_EQ(sandbox.Jolctl({"get", "INSTANCES"}, &rows), 0);
    EXPECT_EQ(ParseRows(rows).size(), 1u) << rows;
    EndProcess(platform);
    EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return area->active_index == ZEB_NO_ENTRY; }))
        << "entry left held, active head " << area->active_index;
    shmdt(area);
    EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

// A store by another process into any field of a registration record that
// the agent restores is restored by the agent's next look at the area, or
// the one after, long before its minute's activity pass (the framework's
// time runs at its real pace here).
TEST(AgentIdentity, AStoreIntoAnyFieldOfARegistrationIsRestoredAtTheNextLook) {
  struct Field {
    const char* name;
    size_t offset;
    size_t size;
  };
  const Field fields[] = {
      {"NodeName", offsetof(InlineServiceInfo, NodeName), sizeof InlineServiceInfo::NodeName},
      {"Version", offsetof(InlineServiceInfo, Version), sizeof InlineServiceInfo::Version},
      {"ObjName", offsetof(InlineServiceInfo, ObjName), sizeof InlineServiceInfo::ObjName},
      {"ElementType", offsetof(InlineServiceInfo, ElementType), sizeof(uint32_t)},
      {"InitDtl", offsetof(InlineServiceInfo, InitDtl), sizeof(InitDtlBlock)},
      {"process", offsetof(InlineServiceInfo, process), sizeof(ProcInfo)},
  };
  constexpr char kRestored[] = "word info of an active entry restored";
  ZebapipeSandbox sandbox;
  const pid_t agent = StartLookingAgent(sandbox);
  ASSERT_GT(agent, 0);
  PlatformProcess* platform = StartRegistered(sandbox, agent, "QUOTES");
  ASSERT_NE(platform, nullptr);
  CommonArea* area = AttachArea(sandbox);
  ASSERT_NE(area, nullptr);
  ApplicationEntry* table = AttachTable(area);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(area->active_index, 0);
  auto* info = reinterpret_cast<unsigned char*>(&table[0].info);
  const std::vector<unsigned char> kept(info, info + sizeof(InlineServiceInfo));
  const auto looks = [&] { return CountOf(sandbox.Output(agent), kLook); };
  for (const Field& field : fields) {
    SCOPED_TRACE(field.name);
    const int before = looks();
    // Every byte of the field changed.
    for (size_t i = 0; i < field.size; ++i) info[field.offset + i] ^= 0x5A;
    const auto restored = [&] { return memcmp(info, kept.data(), kept.size()) == 0; };
    EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return restored() || looks() - before > 3; }));
    EXPECT_TRUE(restored()) << "not restored after " << looks() - before << " looks";
    EXPECT_LE(looks() - before, 2);
  }
  // Counted in the operator log (a line a minute for the word).
  EXPECT_TRUE(sandbox.WaitForLog(kRestored)) << sandbox.FrameworkLog();
  shmdt(table);
  shmdt(area);
  EndBoth(sandbox, agent, platform);
}

// The flags of each process's entry set to 0 by another process of the
// agent's group, and a control check of the process at once, before the
// agent's pass restores the word: the check does not take the registration
// for ended (the agent ends one by closing its queue first), so the process
// registers no second time; each live process has one entry, one row, and
// its records are counted once.
TEST(AgentIdentity, AControlCheckRightAfterTheFlagsWereZeroedRegistersNoSecondTime) {
  constexpr int kProcesses = 5;
  ZebapipeSandbox sandbox;
  sandbox.Set("JOL_TIME_SCALE", "1");
  const pid_t agent = StartTracedAgent(sandbox);
  ASSERT_GT(agent, 0);
  std::vector<PlatformProcess*> processes;
  for (int i = 0; i < kProcesses; ++i) {
    PlatformProcess* platform = StartRegistered(sandbox, agent, "QUOTES");
    ASSERT_NE(platform, nullptr);
    processes.push_back(platform);
  }
  CommonArea* area = AttachArea(sandbox);
  ASSERT_NE(area, nullptr);
  ApplicationEntry* table = AttachTable(area);
  ASSERT_NE(table, nullptr);
  // The active entries, each zeroed and checked by its process at once.
  const auto active = [&] {
    std::vector<int32_t> entries;
    for (int32_t i = area->active_index; i != ZEB_NO_ENTRY && entries.size() < 64; i = table[i].next)
      entries.push_back(i);
    return entries;
  };
  ASSERT_EQ(active().size(), static_cast<size_t>(kProcesses));
  for (int32_t index : active()) {
    table[index].flags = 0;
    const int32_t pid = PidOf(&table[index].info.process.id);
    for (PlatformProcess* platform : processes) {
      if (platform->Pid() != pid) continue;
      EXPECT_EQ(platform->Call("checkterm"), "checkterm 1 terminate=0");
    }
  }
  // The agent restores the words (and counts the repairs).
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] {
    for (int32_t index : active())
      if (table[index].flags == 0) return false;
    return true;
  }));
  EXPECT_TRUE(sandbox.WaitForLog("word flags of an active entry restored")) << sandbox.FrameworkLog();
  // Each process checks and writes again: a registration taken for ended
  // would be made anew now.
  for (PlatformProcess* platform : processes) {
    EXPECT_EQ(platform->Call("checkterm"), "checkterm 1 terminate=0");
    EXPECT_EQ(platform->Call("perf 1"), "perf 1");
  }
  EXPECT_TRUE(sandbox.WaitForOutput(agent, kHandedOver, 2 * kProcesses)) << sandbox.Output(agent);
  EXPECT_EQ(active().size(), static_cast<size_t>(kProcesses));
  std::string rows;
  EXPECT_EQ(sandbox.Jolctl({"get", "INSTANCES"}, &rows), 0);
  EXPECT_EQ(ParseRows(rows).size(), static_cast<size_t>(kProcesses)) << rows;
  EXPECT_EQ(sandbox.Jolctl({"get", "SVRSTATUS"}, &rows), 0);
  for (const Row& row : ParseRows(rows))
    if (row.at("buselmt") == "QUOTES") {
      EXPECT_EQ(row.at("actprocs"), std::to_string(kProcesses)) << rows;
    }
  shmdt(table);
  shmdt(area);
  for (PlatformProcess* platform : processes) EndProcess(platform);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  EXPECT_EQ(CountOf(sandbox.Output(agent), kHandedOver), 2 * kProcesses);
  sandbox.NoteObjects();
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// The voluntary context switches of every thread of process pid so far.
long WakeUps(pid_t pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  return total;
}

// An idle agent with registered processes: only the application side's
// wait wakes, once a second, and its look at the area's words makes no
// pass while nothing changed (it takes the words' comparison alone); the
// subsystem side sleeps until a subsystem registers. A word that another
// process changes is restored by the next look or the one after.
TEST(AgentIdentity, AnIdleAgentWakesOnceASecondAndRestoresAChangedWordAtItsNextLook) {
  constexpr int kLooks = 8;
  constexpr char kSubsystemWait[] = "Waiting for new subsystem";
  constexpr char kQuietLook[] = "Words unchanged since the last pass";
  constexpr char kPass[] = "Testing index ";
  ZebapipeSandbox sandbox;
  const pid_t agent = StartLookingAgent(sandbox);
  ASSERT_GT(agent, 0);
  std::vector<PlatformProcess*> processes;
  for (const char* element : {"QUOTES", "ORDERS"}) {
    PlatformProcess* platform = StartRegistered(sandbox, agent, element);
    ASSERT_NE(platform, nullptr);
    processes.push_back(platform);
  }
  // The passes of the registrations are over two looks later.
  const auto count = [&](const char* text) { return CountOf(sandbox.Output(agent), text); };
  ASSERT_TRUE(sandbox.WaitForOutput(agent, kLook, count(kLook) + 2)) << sandbox.Output(agent);
  const int looks = count(kLook);
  const int quietLooks = count(kQuietLook);
  const int subsystemWaits = count(kSubsystemWait);
  const int passes = count(kPass);
  const long wakeUps = WakeUps(agent);
  ASSERT_TRUE(sandbox.WaitForOutput(agent, kLook, looks + kLooks)) << sandbox.Output(agent);
  const int looked = count(kLook) - looks;
  EXPECT_EQ(count(kSubsystemWait), subsystemWaits);
  EXPECT_EQ(count(kPass), passes) << "a look made a pass although nothing had changed";
  EXPECT_EQ(count(kQuietLook) - quietLooks, looked);
  // One wake-up a look, with a few to spare for what else the agent does.
  EXPECT_LE(WakeUps(agent) - wakeUps, looked + 4) << "looks " << looked;

  // The agent's identity zeroed, as when it ends: restored at the next look
  // (or the one after, when a look was comparing at that moment).
  CommonArea* area = AttachArea(sandbox);
  ASSERT_NE(area, nullptr);
  const int before = count(kLook);
  memset(area->agent_proc.id.ProcessId, 0, sizeof area->agent_proc.id.ProcessId);
  EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return PidOf(&area->agent_proc.id) == agent; }));
  EXPECT_LE(count(kLook) - before, 2);
  shmdt(area);
  EXPECT_TRUE(sandbox.WaitForLog("word agent_proc restored")) << sandbox.FrameworkLog();
  for (PlatformProcess* platform : processes) EndProcess(platform);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  sandbox.NoteObjects();
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
