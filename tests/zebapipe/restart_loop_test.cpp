// The restart loop: stand-in platform processes of every element write
// records without pause while the agent is shut down and a new one started,
// cycle after cycle, the shutdown coming while the new agent starts, once it
// has completed its initialisation or once it serves; at the end the
// processes end right after the last agent has started, holding what they
// wrote while none ran. Every record that a process wrote is handed over by
// one of the agents or counted as lost in the operator log, by the process
// that lost it, and no process waits long for an agent that ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/startup/zeb_startup.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// What the routers hand to their cache threads appears in the router trace:
// one line for each performance record.
constexpr char kRouterTrace[] = "ZEB.agent.router";
constexpr char kPerfHandedOver[] = "Cache data type = 3, ";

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

// The end of an agent's output, where a failure shows.
std::string Tail(const std::string& text) {
  return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}

// Shuts the agent down with a forwarded SHUTDOWN and waits for its end;
// true when it ended with 0. Adds what it handed over to handed.
bool ShutDown(ZebapipeSandbox& sandbox, pid_t agent, uint64_t* handed) {
  std::string forwarded;
  const int status = sandbox.Run(ZEBAPIPE_PATH, {"SHUTDOWN"}, &forwarded);
  EXPECT_EQ(status, 0) << forwarded << Tail(sandbox.Output(agent));
  const int ended = sandbox.Wait(agent);
  EXPECT_EQ(ended, 0) << Tail(sandbox.Output(agent));
  *handed += CountOf(sandbox.Output(agent), kPerfHandedOver);
  return status == 0 && ended == 0;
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
  explicit Writer(PlatformProcess* process) : process_(process) {}
  void Start() {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const std::string reply = process_->Call("perfload 250 20 1");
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
  std::thread thread_;
  std::atomic<bool> stop_{false};
  uint64_t sent_ = 0;
  std::atomic<uint64_t> rounds_{0};
};

TEST(RestartLoop, EveryRecordWrittenAcrossShutdownsAndNewAgentsIsHandedOverOrCounted) {
  constexpr int kCycles = 100;
  constexpr size_t kProcesses = 10;
  ZebapipeSandbox sandbox;
  sandbox.Set("FEP_TRACE", kRouterTrace);
  pid_t agent = sandbox.StartServingAgent();
  ASSERT_GT(agent, 0) << sandbox.FrameworkLog();

  std::vector<std::unique_ptr<Writer>> writers;
  for (size_t i = 0; i < kProcesses; ++i) {
    const Element& element = kElements[i % std::size(kElements)];
    PlatformProcess* process = sandbox.StartPlatform(element.type, element.name);
    ASSERT_NE(process, nullptr) << element.name;
    ASSERT_EQ(process->Call("initialize"), "initialize 1") << element.name;
    writers.push_back(std::make_unique<Writer>(process));
  }
  for (auto& writer : writers) writer->Start();

  uint64_t handed = 0;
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
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(ShutDown(sandbox, agent, &handed));
    logBefore = sandbox.FrameworkLog().size();
    agent = StartNextAgent(sandbox);
    // The next shutdown comes while the agent starts, once it has completed
    // its initialisation, or once it serves the framework.
    if (cycle % 3 == 0) continue;
    ASSERT_TRUE(initialized()) << Tail(sandbox.Output(agent));
    if (cycle % 3 == 2) {
      ASSERT_TRUE(sandbox.WaitUntilServing(agent, 1)) << Tail(sandbox.Output(agent));
    }
  }
  // The last shutdown: the processes write on with no agent, then stop.
  ASSERT_TRUE(ShutDown(sandbox, agent, &handed));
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
  uint64_t sent = 0;
  std::string errors;
  for (auto& writer : writers) {
    sent += writer->Sent();
    PlatformProcess* process = writer->Process();
    EXPECT_EQ(process->Call("terminate"), "terminate 1");
    for (const std::string& error : process->TakeErrors()) errors += error + "\n";
    EXPECT_EQ(process->Call("exit"), "");
    EXPECT_EQ(process->Wait(), 0);
  }
  EXPECT_TRUE(ShutDown(sandbox, agent, &handed));
  const std::string log = sandbox.FrameworkLog();
  const uint64_t counted = CountedLosses(log);
  EXPECT_EQ(handed + counted, sent) << "handed over " << handed << ", counted lost " << counted
                                    << "\n" << errors;
  sandbox.NoteObjects();
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
