// Process control of the real zebapipe on the example directory, with the
// elements' start records changed in the sandbox's copy: auto-start up to
// the minimum, start and stop commands within minimum and maximum, a
// process killed below the minimum is replaced, a killed agent finds its
// processes again through the restart file, processes started through the
// stand-in platform subsystem (which follows a restarted agent), a start
// that cannot run, and what a started program inherits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elements/restart_file.h"
#include "foundation/startup/zeb_startup.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// The running (not ended) processes whose argv[0] is program.
std::set<pid_t> ProcessesOf(const std::string& program) {
  std::set<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string argv0;
    std::getline(std::ifstream(entry.path() / "cmdline"), argv0, '\0');
    if (argv0 != program) continue;
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    const size_t end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'Z') continue;
    pids.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return pids;
}

// The processes of the valid records in the restart file at path, in their
// order.
std::vector<pid_t> RecordsIn(const std::string& path) {
  constexpr size_t kPidAt =
      offsetof(ILSFile, process) + offsetof(ProcInfo, id) + offsetof(ZebId, ProcessId);
  const std::string file = ReadFile(path);
  std::vector<pid_t> pids;
  for (size_t at = 0; at + sizeof(ILSFile) <= file.size(); at += sizeof(ILSFile)) {
    uint32_t valid;
    int32_t pid;
    memcpy(&valid, file.data() + at + offsetof(ILSFile, ProcessValid), sizeof valid);
    memcpy(&pid, file.data() + at + kPidAt, sizeof pid);
    if (valid != 0) pids.push_back(pid);
  }
  return pids;
}

std::set<pid_t> RecordedIn(const std::string& path) {
  const std::vector<pid_t> records = RecordsIn(path);
  return {records.begin(), records.end()};
}

pid_t ParentOf(pid_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

class ProcessControl : public ::testing::Test {
 protected:
  ProcessControl() {
    // The example directory's startup record names this machine (the
    // record's machine is compared without the host's domain).
    sandbox_.Set("JOL_HOSTNAME", "examplenode.example.lan");
    std::filesystem::create_directories(sandbox_.folder() / "bin");
    sleeper_ = sandbox_.folder() / "bin/sleeper";
    platform_ = sandbox_.folder() / "bin/platform";
    std::filesystem::create_symlink("/bin/sleep", sleeper_);
    std::filesystem::create_symlink(PLATFORM_PROCESS_PATH, platform_);
  }

  // Ends what the agent started: the programs are the sandbox's own links.
  ~ProcessControl() override {
    for (const std::string& program : {sleeper_, platform_, report_})
      for (pid_t pid : ProcessesOf(program)) kill(pid, SIGKILL);
  }

  // Sets attributes of the business element name in the sandbox's copy of
  // the example directory.
  void SetElement(const std::string& name, const std::map<std::string, std::string>& values) {
    const std::string path = sandbox_.folder() / "directory.ldif";
    std::string text = ReadFile(path);
    const size_t start = text.find("dn: cn=" + name + ",dc=BusinessElement,");
    ASSERT_NE(start, std::string::npos) << name;
    size_t end = text.find("\n\n", start);
    std::string entry = text.substr(start, end - start);
    for (const auto& [attribute, value] : values) {
      const size_t at = entry.find("\n" + attribute + ": ");
      const std::string line = "\n" + attribute + ": " + value;
      if (at == std::string::npos)
        entry += line;
      else
        entry.replace(at, entry.find('\n', at + 1) - at, line);
    }
    text.replace(start, end - start, entry);
    WriteFile(path, text);
  }

  // The business element name auto-starts program with parameters,
  // between min and max processes.
  void SetStarts(const std::string& name, const std::string& program,
                 const std::string& parameters, int min, int max) {
    SetElement(name, {{"fileInformation", program},
                      {"parameters", parameters},
                      {"minInstances", std::to_string(min)},
                      {"maxInstances", std::to_string(max)},
                      {"autoStart", "1"}});
  }

  // Waits until one sleeper runs, started by subsystem and not gone.
  bool OneSleeperReplaces(pid_t gone, pid_t subsystem) {
    return Eventually([&] {
      const std::set<pid_t> now = ProcessesOf(sleeper_);
      return now.size() == 1 && *now.begin() != gone && ParentOf(*now.begin()) == subsystem;
    });
  }

  // Ends subsystem and agent, each with its exit value 0, and so the
  // sleepers that the subsystem started.
  void EndSubsystemAndAgent(pid_t subsystem, pid_t agent) {
    kill(subsystem, SIGTERM);
    EXPECT_EQ(sandbox_.Wait(subsystem), 0) << sandbox_.Output(subsystem);
    EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
    EXPECT_EQ(sandbox_.Wait(agent), 0) << sandbox_.Output(agent);
    EXPECT_TRUE(Eventually([&] { return ProcessesOf(sleeper_).empty(); }));
  }

  // Forwards a command line; its exit value, what it printed in output.
  int Command(const std::vector<std::string>& words, std::string* output) {
    return sandbox_.Run(ZEBAPIPE_PATH, words, output);
  }

  static bool Eventually(const std::function<bool()>& condition) {
    return ZebapipeSandbox::WaitFor(condition);
  }

  ZebapipeSandbox sandbox_;
  std::string sleeper_;
  std::string platform_;
  std::string report_ = "(none)";
};

TEST_F(ProcessControl, DirectStartsStayBetweenMinimumAndMaximum) {
  SetStarts("QUOTES", sleeper_, "600", 2, 3);
  pid_t agent = sandbox_.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox_.FrameworkLog();
  EXPECT_TRUE(Eventually([&] { return ProcessesOf(sleeper_).size() == 2; }));

  std::string output;
  EXPECT_EQ(Command({"-start", "-n", "QUOTES"}, &output), 0) << output;
  EXPECT_TRUE(Contains(output, "-start: result 0 ZEBRC_OK")) << output;
  EXPECT_EQ(ProcessesOf(sleeper_).size(), 3u);
  EXPECT_EQ(Command({"-start", "-n", "QUOTES"}, &output), 0) << output;  // at the maximum
  EXPECT_EQ(ProcessesOf(sleeper_).size(), 3u);

  // Two killed: the activity pass brings the element back to its minimum.
  std::set<pid_t> running = ProcessesOf(sleeper_);
  const std::set<pid_t> killed = {*running.begin(), *std::next(running.begin())};
  for (pid_t pid : killed) kill(pid, SIGKILL);
  // A killed process is counted until it has ended.
  EXPECT_TRUE(Eventually([&] {
    std::set<pid_t> now = ProcessesOf(sleeper_);
    return now.size() == 2 &&
           std::none_of(killed.begin(), killed.end(), [&](pid_t pid) { return now.count(pid) != 0; });
  }));

  // A killed agent's successor knows them from the restart file and starts
  // none of them again.
  running = ProcessesOf(sleeper_);
  // The agent records a process just after it has started it: killed in
  // between, it would leave its successor a process that it cannot know.
  EXPECT_TRUE(Eventually([&] {
    const std::set<pid_t> recorded = RecordedIn(sandbox_.folder() / "mgmt/bin/zebrst");
    return std::includes(recorded.begin(), recorded.end(), running.begin(), running.end());
  }));
  kill(agent, SIGKILL);
  sandbox_.Wait(agent);
  agent = sandbox_.StartAgent();
  ASSERT_TRUE(sandbox_.WaitForLog("Initialization Complete", 2)) << sandbox_.FrameworkLog();
  sandbox_.NoteObjects();
  EXPECT_FALSE(ZebapipeSandbox::WaitFor([&] { return ProcessesOf(sleeper_) != running; },
                                        std::chrono::seconds(2)));
  EXPECT_EQ(ProcessesOf(sleeper_), running);

  EXPECT_EQ(Command({"-start", "-n", "QUOTES"}, &output), 0) << output;
  EXPECT_EQ(ProcessesOf(sleeper_).size(), 3u);
  EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox_.Wait(agent), 0) << sandbox_.Output(agent);
  EXPECT_EQ(sandbox_.Leftovers(), "");
}

TEST_F(ProcessControl, ConnectedProcessesAreAskedToStop) {
  SetStarts("ORDERS", platform_, std::string(ZEBSPIPE_PATH) + " serve business ORDERS EXAMPLENODE",
            1, 2);
  pid_t agent = sandbox_.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox_.FrameworkLog();
  EXPECT_TRUE(Eventually([&] { return ProcessesOf(platform_).size() == 1; }));

  std::string output;
  EXPECT_EQ(Command({"-start", "-n", "ORDERS"}, &output), 0) << output;
  EXPECT_EQ(ProcessesOf(platform_).size(), 2u);
  // Through the framework: one process is told to terminate and ends.
  EXPECT_EQ(sandbox_.Jolctl({"command", "OTHER", "EB -stop -n ORDERS"}, &output), 0) << output;
  EXPECT_TRUE(Contains(output, "results=0 finished=1")) << output;
  EXPECT_TRUE(Eventually([&] { return ProcessesOf(platform_).size() == 1; }));
  // Not below the minimum.
  EXPECT_EQ(Command({"-stop", "-n", "ORDERS"}, &output), 0) << output;
  EXPECT_FALSE(ZebapipeSandbox::WaitFor([&] { return ProcessesOf(platform_).size() != 1; },
                                        std::chrono::seconds(1)));

  struct Refusal {
    std::vector<std::string> words;
    const char* printed;
  };
  const Refusal refusals[] = {
      {{"-start", "-n", "ORDERBRIDGE"}, "result 100 ZEBRC_CMD_NOT_SERVER"},
      {{"-start", "-n", "NOSUCH"}, "result 40 ZEBRC_CMD_NAME_NOTFOUND"},
      {{"-trace", "-e", "-m", "5", "-n", "ORDERS"}, "result 53 ZEBRC_CMD_NOT_CLIENT"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(Command(r.words, &output), ZEB_EXIT_REFUSED) << r.printed;
    EXPECT_TRUE(Contains(output, r.printed)) << output;
  }
  EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox_.Wait(agent), 0) << sandbox_.Output(agent);
}

TEST_F(ProcessControl, ASubsystemStartsTheProcessesOfItsElements) {
  SetStarts("BILLING", sleeper_, "600", 1, 1);
  pid_t agent = sandbox_.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox_.FrameworkLog();
  // Its subsystem is not there yet.
  EXPECT_TRUE(sandbox_.WaitForLog("Detail(ZEBRC_CMD_AUTOSTART_NO_SUBSYSTEM BILLING"));
  EXPECT_TRUE(ProcessesOf(sleeper_).empty());

  pid_t subsystem = sandbox_.Start(PLATFORM_SUBSYSTEM_PATH, {"--serve", "PMSUB1", "1"});
  EXPECT_TRUE(Eventually([&] { return ProcessesOf(sleeper_).size() == 1; }))
      << sandbox_.Output(subsystem);
  EXPECT_EQ(ParentOf(*ProcessesOf(sleeper_).begin()), subsystem);

  // A subsystem killed and started again: its processes ended with it, the
  // agent drops what it knew of them and has the new one start them anew.
  kill(subsystem, SIGKILL);
  sandbox_.Wait(subsystem);
  EXPECT_TRUE(Eventually([&] { return ProcessesOf(sleeper_).empty(); }));
  subsystem = sandbox_.Start(PLATFORM_SUBSYSTEM_PATH, {"--serve", "PMSUB1", "1"});
  EXPECT_TRUE(Eventually([&] {
    std::set<pid_t> now = ProcessesOf(sleeper_);
    return now.size() == 1 && ParentOf(*now.begin()) == subsystem;
  })) << sandbox_.Output(subsystem);

  // The agent restarted: the subsystem registers with the new one, which
  // has it start the element's process again once the old one has ended.
  EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox_.Wait(agent), 0) << sandbox_.Output(agent);
  agent = sandbox_.StartAgent();
  ASSERT_TRUE(sandbox_.WaitUntilServing(agent, 2)) << sandbox_.FrameworkLog();
  EXPECT_TRUE(sandbox_.WaitForOutput(subsystem, "registered again")) << sandbox_.Output(subsystem);
  const std::set<pid_t> before = ProcessesOf(sleeper_);
  ASSERT_EQ(before.size(), 1u);
  kill(*before.begin(), SIGKILL);
  EXPECT_TRUE(OneSleeperReplaces(*before.begin(), subsystem)) << sandbox_.Output(subsystem);

  EndSubsystemAndAgent(subsystem, agent);
  EXPECT_EQ(sandbox_.Leftovers(), "");
}

// A subsystem's process ends while no agent runs: the subsystem's report of
// the end reaches no agent. The next agent finds the process's record in the
// restart file, sees that it has ended, and has the subsystem start the
// element's minimum again.
TEST_F(ProcessControl, ASubsystemsProcessThatEndedWhileNoAgentRanIsStartedAgain) {
  SetStarts("BILLING", sleeper_, "600", 1, 1);
  pid_t agent = sandbox_.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox_.FrameworkLog();
  const pid_t subsystem = sandbox_.Start(PLATFORM_SUBSYSTEM_PATH, {"--serve", "PMSUB1", "1"});
  ASSERT_TRUE(Eventually([&] { return ProcessesOf(sleeper_).size() == 1; }))
      << sandbox_.Output(subsystem);
  const pid_t ended = *ProcessesOf(sleeper_).begin();
  ASSERT_TRUE(Eventually(
      [&] { return RecordedIn(sandbox_.folder() / "mgmt/bin/zebrst").count(ended) != 0; }));

  kill(agent, SIGKILL);
  sandbox_.Wait(agent);
  kill(ended, SIGKILL);
  ASSERT_TRUE(sandbox_.WaitForOutput(subsystem, "ended " + std::to_string(ended)))
      << sandbox_.Output(subsystem);

  agent = sandbox_.StartAgent();
  ASSERT_TRUE(sandbox_.WaitUntilServing(agent, 2)) << sandbox_.FrameworkLog();
  EXPECT_TRUE(OneSleeperReplaces(ended, subsystem)) << sandbox_.Output(subsystem);
  EndSubsystemAndAgent(subsystem, agent);
  EXPECT_EQ(sandbox_.Leftovers(), "");
}

// Agents on a slow disk (each rewrite syncs for one and a half activity
// periods, so that passes overlap) killed in turn at a step of a rewrite of
// the restart file, before its rename and after it, while their processes
// run on: platform processes that connect (QUOTES) and programs that never
// do (ORDERS). One of ORDERS ends while no agent runs, so that each next
// agent starts another one just before it is killed. Each file left holds
// each running process once.
TEST_F(ProcessControl, AgentsKilledAtEachStepOfARewriteLeaveEachRunningProcessOnce) {
  SetStarts("QUOTES", platform_, std::string(ZEBSPIPE_PATH) + " serve business QUOTES EXAMPLENODE",
            2, 2);
  SetStarts("ORDERS", sleeper_, "600", 2, 2);
  const std::string restart = sandbox_.folder() / "mgmt/bin/zebrst";
  sandbox_.Set("ZEB_TEST_RESTART_SYNC_MS", "90");  // the sandbox's period is 60 ms
  sandbox_.Set("ZEB_TEST_RESTART_KILL_AT", "3");
  for (const char* step :
       {"rewrite:synced", "rewrite:renamed", "rewrite:synced", "rewrite:renamed"}) {
    SCOPED_TRACE(step);
    sandbox_.Set("ZEB_TEST_RESTART_KILL_STEP", step);
    const pid_t agent = sandbox_.Start(ZEBAPIPE_STEPPED_PATH, {});
    EXPECT_EQ(sandbox_.Wait(agent), 128 + SIGKILL) << sandbox_.Output(agent);
    const std::vector<pid_t> records = RecordsIn(restart);
    std::set<pid_t> running = ProcessesOf(sleeper_);
    running.merge(ProcessesOf(platform_));
    EXPECT_EQ(running.size(), 4u);
    for (pid_t pid : running)
      EXPECT_EQ(std::count(records.begin(), records.end(), pid), 1) << pid;
    EXPECT_EQ(std::set<pid_t>(records.begin(), records.end()).size(), records.size());

    const std::set<pid_t> orders = ProcessesOf(sleeper_);
    if (orders.empty()) continue;
    kill(*orders.begin(), SIGKILL);
    EXPECT_TRUE(Eventually([&] { return ProcessesOf(sleeper_).count(*orders.begin()) == 0; }));
  }
  const int complete = CountOf(sandbox_.FrameworkLog(), "Initialization Complete");
  const pid_t agent = sandbox_.StartAgent();
  ASSERT_TRUE(sandbox_.WaitUntilServing(agent, complete + 1)) << sandbox_.FrameworkLog();
  EXPECT_TRUE(Eventually([&] { return ProcessesOf(sleeper_).size() == 2; }));
  EXPECT_EQ(ProcessesOf(platform_).size(), 2u);
  EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox_.Wait(agent), 0) << sandbox_.Output(agent);
  for (pid_t pid : ProcessesOf(platform_)) kill(pid, SIGTERM);
  EXPECT_TRUE(Eventually([&] { return ProcessesOf(platform_).empty(); }));
  EXPECT_EQ(sandbox_.Leftovers(), "");
}

// Start records whose program is missing, one started directly and one
// through the stand-in subsystem: each start is reported as failed once (the
// subsystem answers with the process id -1), nothing is counted or recorded
// for it, and the keep-minimum tries again only after twice as many
// activity passes each time.
TEST_F(ProcessControl, AStartThatCannotRunIsReportedOnceAndBackedOff) {
  struct Case {
    const char* element;
    bool bySubsystem;
  };
  const Case cases[] = {{"QUOTES", false}, {"BILLING", true}};
  const std::string missing = sandbox_.folder() / "bin/missing";
  for (const Case& c : cases)
    SetStarts(c.element, missing, "600", 1, 1);
  sandbox_.Set("FEP_TRACE", "ZEB.elements");
  pid_t agent = sandbox_.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox_.FrameworkLog();
  const pid_t subsystem = sandbox_.Start(PLATFORM_SUBSYSTEM_PATH, {"--serve", "PMSUB1", "1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const std::string name = c.element;
    // Four tries: the first reported, three more only traced, with 1 + 2 +
    // 4 passes waited between them.
    EXPECT_TRUE(sandbox_.WaitForOutput(agent, name + ": start failed again", 3));
    EXPECT_GE(CountOf(sandbox_.Output(agent), name + ": below its minimum, next start try in"), 7);
    EXPECT_EQ(CountOf(sandbox_.FrameworkLog(), "ZEBRC_CMD_AUTOSTART_FAILED " + name), 1)
        << sandbox_.FrameworkLog();
  }
  EXPECT_TRUE(Contains(sandbox_.Output(subsystem), " -1 " + missing)) << sandbox_.Output(subsystem);
  EXPECT_EQ(RecordedIn(sandbox_.folder() / "mgmt/bin/zebrst").count(-1), 0u);
  kill(subsystem, SIGTERM);
  EXPECT_EQ(sandbox_.Wait(subsystem), 0) << sandbox_.Output(subsystem);
  EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox_.Wait(agent), 0) << sandbox_.Output(agent);
  EXPECT_EQ(sandbox_.Leftovers(), "");
}

TEST_F(ProcessControl, AStartedProgramInheritsNoDescriptorAndNoSignalSetting) {
  report_ = sandbox_.folder() / "bin/report";
  std::filesystem::create_symlink(CHILD_REPORT_PATH, report_);
  const std::string written = sandbox_.folder() / "report.txt";
  SetStarts("QUOTES", report_, written, 1, 1);
  pid_t agent = sandbox_.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox_.FrameworkLog();
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(written); }));
  EXPECT_EQ(ReadFile(written),
            "fd 0\nfd 1\nfd 2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  EXPECT_EQ(sandbox_.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox_.Wait(agent), 0) << sandbox_.Output(agent);
}

}  // namespace
