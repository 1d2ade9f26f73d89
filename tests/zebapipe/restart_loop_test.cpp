// The restart loop: stand-in platform processes of every element write
// records without pause while the agent is ended and a new one started,
// cycle after cycle, the end coming while the new agent starts, once it has
// completed its initialisation or once it serves; at the end the processes
// end right after the last agent has started, holding what they wrote while
// none ran. Agents shut down: every record that a process wrote is handed
// over by one of the agents or counted as lost in the operator log, by the
// process that lost it, and no process waits long for an agent that ends.
// Agents killed (kill -9), on a busy machine: the records that an agent had
// taken from the processes' queues and not yet handed over, and the counts
// of the writers' loss reports among them that it had not logged, go with
// it and are counted as lost by the processes; every record is handed over
// or counted, once, but for those that an agent was handing over, giving
// back or logging just as it was killed, which its trace shows, and which
// may be both. Agents shut down by SIGTERM and killed at some moment of
// their end: the same. A loop that fails keeps its agents' traces, outputs
// and logs in a folder of the test's output, which its failure names.
//
// ZEB_RESTART_LOOPS and ZEB_RESTART_CYCLES, when set, give the loops of
// killed agents and the agents of each loop, for long runs by hand.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/startup/zeb_startup.h"
#include "tests/support/cpu_load.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// What the routers hand to their cache threads appears in the router trace:
// one line for each record, of each performance record this one. The
// queues' reader traces the records it gives back to their writers, before
// and after it does, with the writers' loss reports among them and the lost
// records that those count; the dispatch traces each loss report, with the
// count of each kind, before it logs it. The loss book traces each line
// before it logs it and once its file of the sums not yet logged is written
// anew without them. A loop of killed agents traces all four. Each line
// names its thread and its unit.
constexpr char kRouterTrace[] = "ZEB.agent.router";
constexpr char kKilledAgentTraces[] =
    "ZEB.agent.router,ZEB.dqread,ZEB.agent.dispatch,ZEB.losses";
constexpr char kHandedOver[] = "Cache data type = ";
constexpr char kPerfHandedOver[] = "Cache data type = 3, ";
constexpr char kLossReportHandedOver[] = "Cache data type = C, ";
constexpr char kToGiveBack[] = "Records to give back = ";
constexpr char kGivenBack[] = "Records given back = ";
constexpr char kLossReport[] = "Loss report of ";
constexpr char kByKind[] = ", by kind:";
constexpr char kLossToLog[] = "Loss to log = ";
constexpr char kLossesLogged[] = "Losses logged";
constexpr char kLossBookUnit[] = "ZEB.losses:";
constexpr char kEntryEnds[] = "Application Terminated, flushing data queue";

struct Element {
  const char* type;
  const char* name;
};

// Every element of the example directory, blocking (ORDERS) or not.
constexpr Element kElements[] = {{"business", "QUOTES"},
                                 {"business", "ORDERS"},
                                 {"business", "BILLING"},
                                 {"bridge", "ORDERBRIDGE"},
                                 {"client", "ORDERCLIENT"}};

// The records that lines of the framework log count as lost or dropped.
uint64_t CountedLosses(const std::string& log) {
  static const std::regex line(
      "Detail\\(ZEBRC_[A-Z_]+ [A-Z]+ process [0-9]+: ([0-9]+) records (lost|dropped)");
  uint64_t counted = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    counted += std::stoull((*it)[1]);
  return counted;
}

// The numbers that follow text in output, in turn.
std::vector<uint64_t> NumbersAfter(const std::string& output, const std::string& text) {
  std::vector<uint64_t> numbers;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
    numbers.push_back(strtoull(output.c_str() + at + text.size(), nullptr, 10));
  return numbers;
}

// The numbers that follow text on its line, in turn.
std::vector<uint64_t> NumbersOnLineAfter(const std::string& line, const std::string& text) {
  std::vector<uint64_t> numbers;
  const size_t at = line.find(text);
  if (at == std::string::npos) return numbers;
  std::istringstream rest(line.substr(at + text.size(), line.find('\n', at) - at - text.size()));
  for (uint64_t number; rest >> number;) numbers.push_back(number);
  return numbers;
}

// What one line of a give-back says.
struct GiveBack {
  uint64_t records = 0;
  uint64_t lossReports = 0;
  uint64_t lostRecords = 0;
  // What went with a reader killed past this give-back, besides what it
  // handed over and logged: its records but the loss reports, and the lost
  // records that those count.
  uint64_t Unreported() const { return records - lossReports + lostRecords; }
};

// The give-back lines that start with text, in turn.
std::vector<GiveBack> GiveBacks(const std::string& output, const std::string& text) {
  static const std::regex tail(", loss reports ([0-9]+) counting ([0-9]+) records");
  std::vector<GiveBack> lines;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
    GiveBack line;
    char* rest = nullptr;
    line.records = strtoull(output.c_str() + at + text.size(), &rest, 10);
    std::cmatch match;
    if (std::regex_search(rest, match, tail, std::regex_constants::match_continuous)) {
      line.lossReports = std::stoull(match[1]);
      line.lostRecords = std::stoull(match[2]);
    }
    lines.push_back(line);
  }
  return lines;
}

// The end of an agent's output, where a failure shows.
std::string Tail(const std::string& text) {
  return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}

// How the agents of a loop end: shut down, killed, or shut down by SIGTERM
// and killed during their end.
enum class End { kShutdown, kKill, kTermCutByKill };

// The cycles' agents leave what they were doing unfinished.
bool Killed(End end) { return end != End::kShutdown; }

// What a loop's processes wrote and what became of it.
struct Figures {
  uint64_t written = 0;
  uint64_t handed = 0;   // performance records handed over by an agent
  uint64_t counted = 0;  // records counted as lost in the operator log
  // Records that killed agents had given back to the writers and not handed
  // over, with the lost records that loss reports among them counted and
  // the agents never logged, as their traces show: these are counted lost.
  uint64_t held = 0;
  // What killed agents were doing as they were killed, which may have been
  // both handed over or given back and counted: the records of a give-back
  // (given back and taken over), a record (handed over and counted), a loss
  // report (logged, and counted again).
  std::vector<uint64_t> maybeTwice;
  std::string errors;  // the errors that the processes' exits reported
  std::string kept;    // where a failed loop's traces and logs are kept
};

// Every record written is handed over or counted, once, but for those that
// killed agents may have had both.
bool AccountedFor(const Figures& figures) {
  const uint64_t accounted = figures.handed + figures.counted;
  if (accounted < figures.written) return false;
  const uint64_t twice = accounted - figures.written;
  std::vector<bool> reachable(twice + 1, false);
  reachable[0] = true;
  for (uint64_t records : figures.maybeTwice)
    for (uint64_t sum = twice; sum >= records && sum > 0; --sum)
      if (reachable[sum - records]) reachable[sum] = true;
  return reachable[twice];
}

// The last line of each thread in a trace, whose lines begin with a date, a
// time, the thread and the unit, but those of the unit that starts with
// skippedUnit.
std::vector<std::string> LastLineOfEachThread(const std::string& output,
                                              const std::string& skippedUnit) {
  std::vector<std::pair<std::string, std::string>> last;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string date, time, thread, unit;
    if (!(fields >> date >> time >> thread >> unit)) continue;
    if (unit.rfind(skippedUnit, 0) == 0) continue;
    auto it = std::find_if(last.begin(), last.end(), [&](const auto& t) { return t.first == thread; });
    if (it == last.end()) last.emplace_back(thread, line);
    else it->second = line;
  }
  std::vector<std::string> lastLines;
  for (const auto& t : last) lastLines.push_back(t.second);
  return lastLines;
}

// Ends the agent as end says and waits for its end; true when it ended so.
// Adds what it handed over, and killed what it held, to figures.
// How long a killed agent may take to be reaped: the kernel tears a killed
// sanitizer build's mappings down on a worker of the CPU it ran on, which
// the loop's CPU load shares, and a process's exit can wait behind that
// (190 s once with the whole suite on two CPUs). A guard, within the
// shard's 900 s.
constexpr std::chrono::seconds kKilledAgentReaped{600};

bool EndAgent(ZebapipeSandbox& sandbox, pid_t agent, End end, Figures* figures) {
  bool ended = false;
  if (end == End::kShutdown) {
    std::string forwarded;
    const int status = sandbox.Run(ZEBAPIPE_PATH, {"SHUTDOWN"}, &forwarded);
    EXPECT_EQ(status, 0) << forwarded << Tail(sandbox.Output(agent));
    const int exited = sandbox.Wait(agent);
    EXPECT_EQ(exited, 0) << Tail(sandbox.Output(agent));
    ended = status == 0 && exited == 0;
  } else if (end == End::kKill) {
    kill(agent, SIGKILL);
    const int exited = sandbox.WaitAtMost(agent, kKilledAgentReaped);
    EXPECT_EQ(exited, 128 + SIGKILL) << Tail(sandbox.Output(agent));
    ended = exited == 128 + SIGKILL;
  } else {
    // The kill comes at once, once an entry's end has begun, or a moment
    // later; the agent may have ended by then.
    kill(agent, SIGTERM);
    static unsigned cut = 0;
    switch (++cut % 3) {
      case 0:
        break;
      case 1:
        sandbox.WaitForOutput(agent, kEntryEnds);
        break;
      default:
        std::this_thread::sleep_for(std::chrono::milliseconds(cut % 40));
        break;
    }
    kill(agent, SIGKILL);
    const int exited = sandbox.WaitAtMost(agent, kKilledAgentReaped);
    EXPECT_TRUE(exited == 0 || exited == 128 + SIGKILL) << exited << Tail(sandbox.Output(agent));
    ended = exited == 0 || exited == 128 + SIGKILL;
  }
  const std::string output = sandbox.Output(agent);
  figures->handed += CountOf(output, kPerfHandedOver);
  if (Killed(end)) {
    // Given back, less what it handed over and the loss reports it logged.
    uint64_t unreported = 0;
    for (const GiveBack& line : GiveBacks(output, kGivenBack)) unreported += line.Unreported();
    // A loss report handed over accounts for the records it counts, which
    // its own line gives once it is logged, not for itself.
    uint64_t accounted = CountOf(output, kHandedOver) - CountOf(output, kLossReportHandedOver);
    for (uint64_t records : NumbersAfter(output, kLossReport)) accounted += records;
    figures->held += unreported - std::min(unreported, accounted);
    // Killed between the two lines of a give-back, after a record's hand-over
    // line, after a loss report's (the loss book's own lines, which follow
    // it as it logs the report, aside: any of its kinds' counts may have
    // been logged or kept), or while the loss book logged lines (any of
    // them).
    const size_t lastToGiveBack = output.rfind(kToGiveBack);
    const size_t lastGivenBack = output.rfind(kGivenBack);
    if (lastToGiveBack != std::string::npos &&
        (lastGivenBack == std::string::npos || lastGivenBack < lastToGiveBack))
      figures->maybeTwice.push_back(GiveBacks(output, kToGiveBack).back().Unreported());
    for (const std::string& line : LastLineOfEachThread(output, kLossBookUnit)) {
      if (line.find(kPerfHandedOver) != std::string::npos) figures->maybeTwice.push_back(1);
      if (line.find(kLossReport) == std::string::npos) continue;
      for (uint64_t records : NumbersOnLineAfter(line, kByKind))
        if (records != 0) figures->maybeTwice.push_back(records);
    }
    const size_t lastLogged = output.rfind(kLossesLogged);
    const size_t sinceLogged = lastLogged == std::string::npos ? 0 : lastLogged;
    for (uint64_t records : NumbersAfter(output.substr(sinceLogged), kLossToLog))
      figures->maybeTwice.push_back(records);
  }
  return ended;
}

// The key file at path names process pid: its first word is the pid (a
// start time may follow).
bool KeyFileNames(const std::string& path, pid_t pid) {
  const std::string text = ReadFile(path);
  const std::string word = std::to_string(pid);
  return text.size() > word.size() && text.compare(0, word.size(), word) == 0 &&
         (text[word.size()] == ' ' || text[word.size()] == '\n');
}

// Starts the next agent and waits until it has made its command key (the
// file names it), which a forwarded command looks for, or has ended.
pid_t StartNextAgent(ZebapipeSandbox& sandbox) {
  const std::string argsKey = "/tmp/" + sandbox.prefix() + "_veskuvo.sem.args";
  const pid_t agent = sandbox.StartAgent();
  EXPECT_TRUE(ZebapipeSandbox::WaitFor(
      [&] { return !sandbox.Running(agent) || KeyFileNames(argsKey, agent); }));
  return agent;
}

// A platform process that writes performance records at a steady pace on a
// thread of its own until told to stop, and counts what it wrote.
class Writer {
 public:
  Writer(PlatformProcess* process, std::string command)
      : process_(process), command_(std::move(command)) {}
  void Start() {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const std::string reply = process_->Call(command_);
        if (reply.rfind("perfload 1 sent=", 0) != 0) {
          ADD_FAILURE() << "writer " << process_->Pid() << ": " << reply;
          return;
        }
        sent_ += std::stoull(ReplyValue(reply, "sent"));
        ++rounds_;
      }
    });
  }
  ~Writer() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Sent() const { return sent_; }
  // The load commands that it has completed.
  uint64_t Rounds() const { return rounds_.load(); }
  PlatformProcess* Process() const { return process_; }

 private:
  PlatformProcess* process_;
  std::string command_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  uint64_t sent_ = 0;
  std::atomic<uint64_t> rounds_{0};
};

// Copies the sandbox's regular files (the programs' outputs with the
// agents' traces, the framework log) into a new folder of the test's
// output; returns its path.
std::string KeepFiles(const ZebapipeSandbox& sandbox) {
  namespace fs = std::filesystem;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  static int kept = 0;
  const fs::path to = fs::absolute("restart_loop_failures") /
                      (std::string(test->name()) + "." + std::to_string(getpid()) + "." +
                       std::to_string(++kept));
  std::error_code error;
  const fs::path from = sandbox.folder().path();
  for (auto it = fs::recursive_directory_iterator(from, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const fs::path target = to / fs::relative(it->path(), from);
    fs::create_directories(target.parent_path(), error);
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
  }
  return to;
}

// Keeps a loop's files when it failed, as it ends (before its sandbox).
class KeepWhenFailed {
 public:
  KeepWhenFailed(const ZebapipeSandbox& sandbox, Figures* figures)
      : sandbox_(sandbox), figures_(figures) {}
  ~KeepWhenFailed() {
    const bool failed = ::testing::Test::HasFailure();
    if (!failed && (!complete_ || AccountedFor(*figures_))) return;
    figures_->kept = KeepFiles(sandbox_);
    if (failed) ADD_FAILURE() << "the loop's traces, outputs and logs are kept in " << figures_->kept;
  }
  // The figures are whole: a loop that does not account for every record
  // has failed.
  void Complete() { complete_ = true; }

 private:
  const ZebapipeSandbox& sandbox_;
  Figures* figures_;
  bool complete_ = false;
};

// Runs a loop of cycles agents, each ended as end says, beside 10
// processes that write with command; what became of their records goes to
// figures.
void RunLoop(End end, int cycles, const std::string& command, Figures* figures) {
  constexpr size_t kProcesses = 10;
  ZebapipeSandbox sandbox;
  KeepWhenFailed keep(sandbox, figures);
  sandbox.Set("FEP_TRACE", Killed(end) ? kKilledAgentTraces : kRouterTrace);
  // A process that waits for room in the queue of a killed agent waits
  // this long, once for each agent.
  if (Killed(end)) sandbox.Set("ZEBAPMW", "15");
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  std::vector<std::unique_ptr<Writer>> writers;
  for (size_t i = 0; i < kProcesses; ++i) {
    const Element& element = kElements[i % std::size(kElements)];
    PlatformProcess* process = sandbox.StartPlatform(element.type, element.name);
    ASSERT_NE(process, nullptr) << element.name;
    ASSERT_EQ(process->Call("initialize"), "initialize 1") << element.name;
    writers.push_back(std::make_unique<Writer>(process, command));
  }
  for (auto& writer : writers) writer->Start();

  size_t logBefore = 0;
  // The agent started last has completed its initialisation (false at
  // once when it ended).
  auto initialized = [&] {
    return ZebapipeSandbox::WaitFor([&] {
             return !sandbox.Running(agent) ||
                    Contains(sandbox.FrameworkLog().substr(logBefore), "Initialization Complete");
           }) &&
           sandbox.Running(agent);
  };
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(EndAgent(sandbox, agent, end, figures));
    logBefore = sandbox.FrameworkLog().size();
    agent = StartNextAgent(sandbox);
    // The next end comes while the agent starts, once it has completed its
    // initialisation, or once it serves the framework; a kill also once it
    // hands records over.
    if (cycle % 3 == 0) continue;
    ASSERT_TRUE(initialized()) << Tail(sandbox.Output(agent));
    if (cycle % 3 == 2) {
      ASSERT_TRUE(sandbox.WaitUntilServing(agent, 1)) << Tail(sandbox.Output(agent));
    }
    if (Killed(end) && cycle % 3 == 1) {
      ASSERT_TRUE(sandbox.WaitForOutput(agent, kPerfHandedOver, 100)) << Tail(sandbox.Output(agent));
    }
  }
  // The last end: the processes write on with no agent, then stop.
  ASSERT_TRUE(EndAgent(sandbox, agent, end, figures));
  std::vector<uint64_t> rounds;
  for (auto& writer : writers) rounds.push_back(writer->Rounds());
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] {
    for (size_t i = 0; i < writers.size(); ++i)
      if (writers[i]->Rounds() < rounds[i] + 2) return false;
    return true;
  }));
  for (auto& writer : writers) writer->Stop();
  logBefore = sandbox.FrameworkLog().size();
  agent = StartNextAgent(sandbox);
  ASSERT_TRUE(initialized()) << Tail(sandbox.Output(agent));

  // The processes end at once, holding what they wrote while no agent ran:
  // the agent takes it.
  for (auto& writer : writers) {
    figures->written += writer->Sent();
    PlatformProcess* process = writer->Process();
    EXPECT_EQ(process->Call("terminate"), "terminate 1");
    for (const std::string& error : process->TakeErrors()) figures->errors += error + "\n";
    EXPECT_EQ(process->Call("exit"), "");
    EXPECT_EQ(process->Wait(), 0);
  }
  EXPECT_TRUE(EndAgent(sandbox, agent, End::kShutdown, figures));
  figures->counted = CountedLosses(sandbox.FrameworkLog());
  keep.Complete();
  sandbox.NoteObjects();
  // Agents shut down leave nothing behind; what a killed agent leaves is
  // not this loop's matter.
  if (end == End::kShutdown) {
    EXPECT_EQ(sandbox.Leftovers(), "");
  }
}

TEST(RestartLoop, EveryRecordWrittenAcrossShutdownsAndNewAgentsIsHandedOverOrCounted) {
  Figures figures;
  RunLoop(End::kShutdown, 100, "perfload 250 20 1", &figures);
  EXPECT_EQ(figures.handed + figures.counted, figures.written)
      << "handed over " << figures.handed << ", counted lost " << figures.counted << "\n"
      << figures.errors << "traces and logs kept in " << figures.kept;
}

// Beside processes that keep the loop's CPUs busy, several loops of agents
// killed at every step of their work: every record is handed over or
// counted, also those that a killed agent had read and not handed over.
// One record per process a call goes to the queue, so that a process's
// command ends within its wait for the queue of a killed agent.
// A setting of the long runs by hand, or fallback.
int Setting(const char* name, int fallback) {
  const char* text = getenv(name);
  return text != nullptr ? atoi(text) : fallback;
}

// Loops of agents ended as end says beside processes that keep the loop's
// CPUs busy: every record is handed over or counted.
void RunLoopsUnderLoad(End end, int loops, int cycles) {
  CpuLoad load(2, 2);
  for (int loop = 1; loop <= Setting("ZEB_RESTART_LOOPS", loops); ++loop) {
    SCOPED_TRACE("loop " + std::to_string(loop));
    Figures figures;
    RunLoop(end, Setting("ZEB_RESTART_CYCLES", cycles), "perfload 250 4 1", &figures);
    uint64_t maybeTwice = 0;
    for (uint64_t records : figures.maybeTwice) maybeTwice += records;
    std::cout << "loop " << loop << ": written " << figures.written << ", handed over "
              << figures.handed << ", counted lost " << figures.counted
              << " (of them held by killed agents " << figures.held
              << "), maybe both as agents were killed " << maybeTwice << std::endl;
    EXPECT_TRUE(AccountedFor(figures))
        << figures.errors << "traces and logs kept in " << figures.kept;
  }
}

TEST(RestartLoop, EveryRecordWrittenAcrossKilledAndNewAgentsIsHandedOverOrCounted) {
  RunLoopsUnderLoad(End::kKill, 3, 15);
}

// Agents shut down by SIGTERM and killed at once, as an entry's end begins,
// or a moment later: what an agent read at its end and had not handed over
// when it was killed is counted by the processes' takeover. Each cut meets
// each moment of the next agent's start once (longer runs: the settings
// above).
TEST(RestartLoop, EveryRecordWrittenAcrossShutdownsCutByKillsIsHandedOverOrCounted) {
  RunLoopsUnderLoad(End::kTermCutByKill, 1, 3);
}

}  // namespace
