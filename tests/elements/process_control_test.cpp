// Process control of one element in one process: the start and stop steps
// over the element's counts, started processes that end, and the restart
// file read at start and rewritten by the activity pass. Processes are real
// (/bin/sleep), started directly.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "elements/ils_process.h"
#include "elements/restart_file.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/base/zeb_time.h"
#include "tests/elements/element_support.h"
#include "tests/elements/restart_steps.h"
#include "testkit/temp_folder.h"
#include "tests/support/process_at_pid.h"
#include "testkit/wait_until.h"

namespace {

// The counts of an element, in the order of the struct's fields.
struct Counts {
  uint32_t started, terminateWhenConnected, terminating, connected, restartPending;
  bool operator==(const Counts&) const = default;
};

Counts CountsOf(const StatBEItem* e) {
  return {e->started, e->terminateWhenConnected, e->terminating, e->connected, e->restartPending};
}

void SetCounts(StatBEItem* e, const Counts& c) {
  e->started = c.started;
  e->terminateWhenConnected = c.terminateWhenConnected;
  e->terminating = c.terminating;
  e->connected = c.connected;
  e->restartPending = c.restartPending;
}

// A record of the restart file, built from its layout: version, valid, type,
// name at 12, the process record at 148 (flags, start time at 16, pid at
// 36 behind the id type at 32).
std::string RestartRecord(uint32_t version, uint32_t type, const std::string& name, int32_t pid,
                          uint32_t startSeconds) {
  std::string record(488, '\0');
  auto put = [&record](size_t at, uint32_t value) { memcpy(&record[at], &value, 4); };
  put(0, version);
  put(4, 1);
  put(8, type);
  memcpy(&record[12], name.data(), name.size());
  put(148 + 8, 1);  // TimeIsCreation
  put(148 + 16, startSeconds);
  put(148 + 32, ZebIdUnix);
  memcpy(&record[148 + 36], &pid, 4);
  return record;
}

// The identity of running process pid as a restart record holds it behind
// the pid: its start in clock ticks since the boot (/proc/PID/stat, field
// 22) in two words, then the boot as the first 16 hexadecimal digits of the
// boot id in two words.
void PutIdentity(std::string* record, pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  const uint64_t start = std::stoull(field);
  std::string boot;
  std::ifstream bootId("/proc/sys/kernel/random/boot_id");
  for (char c; bootId.get(c) && boot.size() < 16;)
    if (isxdigit(static_cast<unsigned char>(c))) boot += c;
  const uint64_t bootWord = std::stoull(boot, nullptr, 16);
  const uint32_t words[4] = {static_cast<uint32_t>(start), static_cast<uint32_t>(start >> 32),
                             static_cast<uint32_t>(bootWord), static_cast<uint32_t>(bootWord >> 32)};
  memcpy(&(*record)[148 + 40], words, sizeof words);
}

class ProcessControl : public ElementsTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "mgmt/bin");
    setenv("BRUMEL_VESK_HOME", folder_.path().c_str(), 1);
    setenv("QNUVO_LOG_PATH", folder_.path().c_str(), 1);
    GInfo.setGlobalVariables();
    GInfo.pUnitTest = nullptr;
    ElementsTest::SetUp();
  }

  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ElementsTest::TearDown();
    unsetenv("BRUMEL_VESK_HOME");
  }

  // The pids of the element's started processes, which the test ends.
  std::vector<pid_t> StartedPids(StatBEItem* element) {
    std::vector<pid_t> pids;
    ElementHold hold(element);
    for (auto* p = static_cast<ILSProcess*>(element->processList.First()); p != nullptr;
         p = static_cast<ILSProcess*>(p->link.Next())) {
      pids.push_back(PidOf(&p->process.id));
      children_.push_back(PidOf(&p->process.id));
    }
    return pids;
  }

  std::string RestartPath() const { return folder_ / "mgmt/bin/zebrst"; }

  // A child that sleeps for 30 s, which the test ends.
  pid_t StartSleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sleep", "sleep", "30", nullptr);
      _exit(127);
    }
    children_.push_back(pid);
    return pid;
  }

  TempFolder folder_;
  std::vector<pid_t> children_;
};

struct StartCase {
  const char* what;
  Counts before;
  uint32_t max;
  const char* environment;
  const char* program;
  int returned;
  int result;
  Counts after;
};

const StartCase kStartCases[] = {
    {"at its maximum", {3, 0, 0, 0, 0}, 3, "Unix", "/bin/sleep", 0, 0, {3, 0, 0, 0, 0}},
    {"a pending termination is cancelled instead",
     {2, 1, 0, 0, 0},
     3,
     "Unix",
     "/bin/sleep",
     0,
     0,
     {2, 0, 0, 0, 0}},
    {"a restart waits for the terminating one",
     {0, 0, 1, 2, 0},
     3,
     "Unix",
     "/bin/sleep",
     0,
     0,
     {0, 0, 1, 2, 1}},
    {"one more starts", {1, 0, 0, 1, 0}, 3, "Unix", "/bin/sleep", 1, 0, {2, 0, 0, 1, 0}},
    {"an environment in lower case",
     {0, 0, 0, 0, 0},
     1,
     "unix",
     "/bin/sleep",
     1,
     0,
     {1, 0, 0, 0, 0}},
    {"another environment", {0, 0, 0, 0, 0}, 1, "Windows", "/bin/sleep", 0, 83, {0, 0, 0, 0, 0}},
    {"a program that is not a full path",
     {0, 0, 0, 0, 0},
     1,
     "Unix",
     "sleep",
     0,
     84,
     {0, 0, 0, 0, 0}},
    {"a program that cannot run",
     {0, 0, 0, 0, 0},
     1,
     "Unix",
     "/nonexistent/sleep",
     0,
     84,
     {0, 0, 0, 0, 0}},
};

TEST_F(ProcessControl, StartStepsFollowTheCounts) {
  for (const StartCase& c : kStartCases) {
    SCOPED_TRACE(c.what);
    StatBEItem* element = Add(std::string("S").append(std::to_string(&c - kStartCases)));
    ElementHold hold(element);
    SetCounts(element, c.before);
    int result = 0;
    EXPECT_EQ(element->StartProcess(c.max, c.environment, c.program, "30", "none", "", result),
              c.returned);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(CountsOf(element), c.after);
    EXPECT_EQ(element->processList.NumItems(), c.returned == 1 ? 1u : 0u);
  }
  for (StatBEItem* e = elements_->First(); e != nullptr;
       e = static_cast<StatBEItem*>(e->link.Next()))
    StartedPids(e);
}

TEST_F(ProcessControl, AnyEnvironmentStartsUnderTheIgnoreEnvSetting) {
  GInfo.pUnitTest = "Ignore Env";
  StatBEItem* element = Add("ENV");
  {
    ElementHold hold(element);
    int result = 0;
    EXPECT_EQ(element->StartProcess(1, "Windows", "/bin/sleep", "30", "", "", result), 1);
    EXPECT_EQ(result, 0);
  }
  GInfo.pUnitTest = nullptr;
  StartedPids(element);
}

TEST_F(ProcessControl, AStartThroughAnUnknownSubsystemLeavesNothing) {
  StatBEItem* element = Add("SUB");
  ElementHold hold(element);
  int result = 0;
  EXPECT_EQ(element->StartProcess(1, "Unix", "/bin/sleep", "30", "PMSUB9", "1", result), 0);
  EXPECT_EQ(result, ZEBRC_CMD_AUTOSTART_NO_SUBSYSTEM);
  EXPECT_EQ(CountsOf(element), (Counts{0, 0, 0, 0, 0}));
  EXPECT_EQ(element->processList.NumItems(), 0u);
}

struct StopCase {
  const char* what;
  Counts before;
  uint32_t min;
  Counts after;
};

const StopCase kStopCases[] = {
    {"at its minimum", {2, 0, 0, 0, 0}, 2, {2, 0, 0, 0, 0}},
    {"a scheduled restart is cancelled", {2, 0, 1, 1, 1}, 0, {2, 0, 1, 1, 0}},
    {"a started one is to stop when it connects", {2, 0, 0, 0, 0}, 0, {2, 1, 0, 0, 0}},
    {"the second started one too", {2, 1, 0, 0, 0}, 0, {2, 2, 0, 0, 0}},
    {"all have been or will be terminated", {2, 2, 0, 0, 0}, 0, {2, 2, 0, 0, 0}},
};

TEST_F(ProcessControl, StopStepsFollowTheCounts) {
  StatBEItem* element = Add("STOP");
  ElementHold hold(element);
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.what);
    SetCounts(element, c.before);
    element->StopProcess(c.min);
    EXPECT_EQ(CountsOf(element), c.after);
  }
  SetCounts(element, {0, 0, 0, 0, 0});
}

TEST_F(ProcessControl, AStartedProcessThatEndedIsDropped) {
  StatBEItem* element = Add("ENDS");
  {
    ElementHold hold(element);
    int result = 0;
    ASSERT_EQ(element->StartProcess(3, "Unix", "/bin/sleep", "30", "", "", result), 1);
    ASSERT_EQ(element->StartProcess(3, "Unix", "/bin/sleep", "30", "", "", result), 1);
    element->terminateWhenConnected = 2;
  }
  std::vector<pid_t> pids = StartedPids(element);
  ASSERT_EQ(pids.size(), 2u);
  kill(pids[0], SIGKILL);
  // The ended child is reaped by the liveness test and dropped.
  EXPECT_TRUE(WaitUntil(
      [&] {
        ElementHold hold(element);
        element->VerifyProcesses();
        return element->started == 1;
      },
      std::chrono::seconds(30)));
  ElementHold hold(element);
  EXPECT_EQ(element->terminateWhenConnected, 1u);  // never more than the started ones
}

TEST_F(ProcessControl, AnAutoStartWithoutItsStartRecordChangesNothing) {
  StatBEItem* element = Add("NOREC");
  ElementHold hold(element);
  int result = 0;
  EXPECT_EQ(element->AutoStartSubnode(result, 1, 0, "", ""), 0);
  EXPECT_EQ(result, ZEBRC_CMD_AUTOSTART_LDAP_FAILURE);
  EXPECT_EQ(element->autoStarted, 0u);
}

// A file left by an agent that then ended: a record of a process that runs,
// one of a process that has ended, then one of another version.
TEST_F(ProcessControl, TheRestartFileNamesTheRunningProcessesAgain) {
  const pid_t running = StartSleeper();
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  WYDTIMESTAMP now;
  GetTime(&now);
  WriteFile(RestartPath(), RestartRecord(2, 1, "QUOTES", running, now.seconds) +
                               RestartRecord(2, 1, "ORDERS", ended, now.seconds) +
                               RestartRecord(1, 1, "BILLING", running, now.seconds) +
                               std::string(100, 'x'));
  chmod(RestartPath().c_str(), 0600);
  elements_ = std::make_unique<StatBEList>();

  StatBEItem* quotes = elements_->FindSubnode("QUOTES");
  StatBEItem* orders = elements_->FindSubnode("ORDERS");
  ASSERT_NE(quotes, nullptr);
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(elements_->FindSubnode("BILLING"), nullptr);  // reading stopped at version 1
  EXPECT_EQ(CountsOf(quotes).started, 1u);
  EXPECT_EQ(CountsOf(orders).started, 0u);

  elements_->TestInlineServices();
  const std::string written = ReadFile(RestartPath());
  ASSERT_EQ(written.size(), 488u);
  int32_t pid;
  memcpy(&pid, &written[148 + 36], 4);
  EXPECT_EQ(pid, running);
  EXPECT_EQ(std::string(&written[12]), "QUOTES");
  struct stat file;
  ASSERT_EQ(stat(RestartPath().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  // Read again (an agent started once more): still one started process.
  elements_ = std::make_unique<StatBEList>();
  EXPECT_EQ(CountsOf(elements_->FindSubnode("QUOTES")).started, 1u);
}

// Two processes of an element recorded by an agent that then ended; one of
// them killed while no agent runs, its pid taken at once by another process:
// the next agent counts the one that runs, not the process that has the
// other's pid now, so that the element is below its minimum at once.
TEST_F(ProcessControl, ARecordedProcessWhosePidIsTakenIsNotCountedAsRunning) {
  const std::vector<pid_t> sleepers = {StartSleeper(), StartSleeper()};
  WYDTIMESTAMP now;
  GetTime(&now);
  std::string file;
  for (pid_t pid : sleepers) {
    std::string record = RestartRecord(2, 1, "QUOTES", pid, now.seconds);
    PutIdentity(&record, pid);
    file += record;
  }
  WriteFile(RestartPath(), file);
  chmod(RestartPath().c_str(), 0600);
  kill(sleepers[1], SIGKILL);
  waitpid(sleepers[1], nullptr, 0);
  ProcessAtPid impostor(sleepers[1]);
  ASSERT_EQ(impostor.Pid(), sleepers[1]) << "no process could be started at pid " << sleepers[1];

  elements_ = std::make_unique<StatBEList>();
  StatBEItem* quotes = elements_->FindSubnode("QUOTES");
  ASSERT_NE(quotes, nullptr);
  EXPECT_EQ(CountsOf(quotes).started, 1u);
  EXPECT_EQ(StartedPids(quotes), std::vector<pid_t>{sleepers[0]});
}

// A process that the platform subsystem PMSUB1 runs on this host, as the
// agent records it once the subsystem has reported its start.
ProcInfo SubsystemRun(pid_t pid) {
  ProcInfo process(nullptr);
  process.IsSubsystem = 1;
  process.TimeIsCreation = 1;
  snprintf(process.Subsystem, sizeof process.Subsystem, "PMSUB1");
  snprintf(process.SubsystemId, sizeof process.SubsystemId, "1");
  ProcessIdentity identity{static_cast<int32_t>(pid), 0, 0};
  EXPECT_TRUE(IdentityOf(pid, &identity)) << pid;
  process.id = UnixId(identity);
  return process;
}

// Two processes of a subsystem on this host, one of which ended while its
// subsystem could report the end to no agent: neither the agent that reads
// them from the restart file nor the one that the subsystem connects to
// again counts the ended one.
TEST_F(ProcessControl, ASubsystemRunProcessOfThisHostThatEndedIsNotCounted) {
  const std::vector<ProcInfo> processes = {SubsystemRun(StartSleeper()),
                                           SubsystemRun(StartSleeper())};
  const pid_t running = PidOf(&processes[0].id);
  const pid_t ended = PidOf(&processes[1].id);
  kill(ended, SIGKILL);
  waitpid(ended, nullptr, 0);

  {
    RestartFile file(RestartPath());
    for (const ProcInfo& process : processes)
      ASSERT_EQ(file.Append(ILSFile("BILLING", ZEB_BUSINESS_ELEMENT, &process), "test"), 0u);
  }
  elements_ = std::make_unique<StatBEList>();
  StatBEItem* billing = elements_->FindSubnode("BILLING");
  ASSERT_NE(billing, nullptr);
  EXPECT_EQ(StartedPids(billing), std::vector<pid_t>{running});

  // Known before the subsystem connects again: its connect drops the ended
  // one, although it started after the subsystem's first connect.
  {
    ElementHold hold(billing);
    auto* process = new ILSProcess(&processes[1]);
    process->link.AddToList(&billing->processList, 0, process);
    ++billing->started;
  }
  WYDTIMESTAMP firstConnect = processes[0].InitTime;
  --firstConnect.seconds;
  elements_->CleanProcessByTime(&firstConnect, "pmsub1", "1");
  EXPECT_EQ(StartedPids(billing), std::vector<pid_t>{running});
  EXPECT_EQ(CountsOf(billing).started, 1u);
}

// The pids of the records of the restart file at path, in their order.
std::vector<pid_t> RecordedPids(const std::string& path) {
  std::vector<pid_t> pids;
  RestartFile file(path);
  for (const ILSFile& record : file.Read()) pids.push_back(PidOf(&record.process.id));
  return pids;
}

// Activity passes that overlap because each rewrite's sync outlasts the
// period (a slow disk): each pass's rewrite syncs until the next pass has
// run, and before each pass one started process ends and another starts.
// The file that the passes leave holds each running process once, and of
// the ended ones at most those recorded while its rewrite ran.
TEST_F(ProcessControl, OverlappingPassesKeepTheRestartFileAtItsRunningProcesses) {
  constexpr int kRunning = 3;
  constexpr int kPasses = 12;
  StatBEItem* element = Add("CHURN");
  std::deque<pid_t> running;
  const auto startOne = [&] {
    ElementHold hold(element);
    int result = 0;
    EXPECT_EQ(element->StartProcess(kRunning + 1, "Unix", "/bin/sleep", "30", "", "", result), 1);
    const auto* newest = static_cast<ILSProcess*>(element->processList.First());
    running.push_back(PidOf(&newest->process.id));
    children_.push_back(running.back());
  };
  for (int i = 0; i < kRunning; ++i) startOne();

  RewriteGate gate("rewrite:written");
  std::array<std::atomic<bool>, kPasses> done{};
  std::vector<std::thread> passes;
  for (int k = 0; k < kPasses; ++k) {
    const pid_t ending = running.front();
    running.pop_front();
    kill(ending, SIGKILL);
    EXPECT_TRUE(WaitUntil(
        [&] {
          siginfo_t info{};
          return waitid(P_PID, static_cast<id_t>(ending), &info, WEXITED | WNOHANG | WNOWAIT) ==
                     0 &&
                 info.si_pid == ending;
        },
        std::chrono::seconds(60)))
        << ending;
    startOne();
    const int reached = gate.Reached();
    passes.emplace_back([&, k] {
      elements_->TestInlineServices();
      done[k] = true;
    });
    // The pass has ended, or its rewrite syncs: the earlier rewrites end.
    EXPECT_TRUE(WaitUntil([&] { return done[k] || gate.Reached() > reached; },
                          std::chrono::seconds(60)));
    gate.Release(reached);
    const auto ended = [](const std::atomic<bool>& pass) { return pass.load(); };
    EXPECT_TRUE(WaitUntil([&] { return std::all_of(done.begin(), done.begin() + k, ended); },
                          std::chrono::seconds(60)));
  }
  gate.Release(kPasses);
  for (std::thread& pass : passes) pass.join();
  EXPECT_TRUE(gate.ReleasedInTime());

  const std::vector<pid_t> recorded = RecordedPids(RestartPath());
  const std::set<pid_t> distinct(recorded.begin(), recorded.end());
  EXPECT_EQ(distinct.size(), recorded.size()) << "a process is recorded twice";
  for (pid_t pid : running) EXPECT_EQ(distinct.count(pid), 1u) << pid << " has no record";
  EXPECT_LE(recorded.size(), running.size() + 2) << "records of ended processes stay";
}

}  // namespace
