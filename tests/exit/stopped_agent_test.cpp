// A stopped agent (SIGSTOP) and the platform processes that meet it: a
// process waits max_wait for it once, then goes on without waiting, its
// records counted lost at once (or kept in the local cache of an earlier
// registration), until the agent answers, drops the claim or ends.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dataqueue/zeb_queue_records.h"
#include "testkit/stopped_process.h"
#include "tests/exit/exit_support.h"
#include "tests/support/text_search.h"

namespace {

constexpr uint32_t kDataPerf = 3;

// The agent's max_wait; the processes wait a second where it says this.
constexpr int kMaxWait = 20;
// Seconds after which the agent refuses a registration, where a case asks.
constexpr int kShortWindow = 3;
// The records that a process writes while the agent is stopped.
constexpr int kWrittenWhileStopped = 3;

// What becomes of the stopped agent.
enum class Then {
  kContinued,            // it answers the claim it finds
  kContinuedPastWindow,  // it refuses the claim, now too old, and frees it
  kKilledAndReplaced,    // a new agent starts after it
  kProcessEndsFirst,     // the process ends while it is stopped
};

struct StoppedCase {
  const char* what;
  // The process registered with an agent that was killed before the stopped
  // one started: its records wait in that registration's local cache.
  bool registeredBefore;
  Then then;
};

const StoppedCase kCases[] = {
    {"a process starts while the agent is stopped; the agent continues", false, Then::kContinued},
    {"the agent continues when the claim is past its window", false, Then::kContinuedPastWindow},
    {"the stopped agent is killed and a new one starts", false, Then::kKilledAndReplaced},
    {"the process ends while the agent is stopped", false, Then::kProcessEndsFirst},
    {"a registered process meets a stopped successor of its killed agent", true, Then::kContinued},
};

// The lines of the test agent's table for the process pid.
std::vector<std::string> EntriesOf(const std::vector<std::string>& entries, pid_t pid) {
  std::vector<std::string> found;
  for (const std::string& entry : entries)
    if (Field(entry, "pid") == std::to_string(pid)) found.push_back(entry);
  return found;
}

std::vector<unsigned char> UnregisteredCount(uint32_t n) {
  ZebLostRecords lost{};
  lost.Version = ZEB_LOST_RECORDS_VERSION;
  lost.Unregistered = n;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&lost);
  return std::vector<unsigned char>(bytes, bytes + sizeof lost);
}

class StoppedAgent : public ExitTest {
 protected:
  // The waits for the agent that ran out, as the process's trace shows them.
  static int WaitsRanOut(const ScriptedProcess& process) {
    return CountOf(process.ErrorText(), "timed out");
  }

  // The process's entry once the agent has taken up its claims: its index
  // when the agent answered one, else -1.
  int AnsweredEntry(pid_t pid) {
    std::vector<std::string> own;
    WaitUntil(
        [&] {
          own = EntriesOf(Entries(), pid);
          for (const std::string& entry : own)
            if (Field(entry, "flags") == "1") return false;
          return true;
        },
        std::chrono::seconds(60));
    for (const std::string& entry : own)
      if (Field(entry, "flags") == "2") return std::stoi(entry.substr(6));
    return -1;
  }

  // The agent has freed the process's entries.
  bool NoEntryOf(pid_t pid) {
    return WaitUntil([&] { return EntriesOf(Entries(), pid).empty(); }, std::chrono::seconds(60));
  }
};

TEST_F(StoppedAgent, AProcessWaitsForItOnceAndItsRecordsFlowOnceAnAgentAnswers) {
  WaitOneSecondFor(kMaxWait);
  for (const StoppedCase& c : kCases) {
    SCOPED_TRACE(c.what);
    StartAgent(kMaxWait);
    if (c.then == Then::kContinuedPastWindow) agent_->Call("window " + std::to_string(kShortWindow));
    ScriptedProcess& element = StartPlatform("business", "QUOTES");
    if (c.registeredBefore) {
      ASSERT_EQ(element.Call("initialize"), "initialize 1");
      ASSERT_EQ(element.Call("perf 1"), "perf 1");
      EXPECT_EQ(Read(0), std::vector<std::string>{RecordLine(kDataPerf, PerfRecord(1))});
      agent_->Kill();
      agent_->Wait();
      StartAgent(kMaxWait);
    }
    ASSERT_TRUE(StopProcess(agent_->Pid()));

    // The first call waits for the agent; none after it does.
    if (!c.registeredBefore) {
      EXPECT_EQ(element.Call("initialize"), "initialize 1");
    }
    for (int i = 0; i < kWrittenWhileStopped; ++i) EXPECT_EQ(element.Call("perf 2"), "perf 1");
    EXPECT_EQ(element.Call("status").rfind("status 1", 0), 0u);
    EXPECT_EQ(element.Call("checkterm"), "checkterm 1 terminate=0");
    EXPECT_EQ(WaitsRanOut(element), 1) << element.ErrorText();

    if (c.then == Then::kProcessEndsFirst) {
      // Without a wait, and without what it counted: no agent takes it.
      EXPECT_EQ(element.Call("terminate"), "terminate 1");
      EXPECT_EQ(WaitsRanOut(element), 1) << element.ErrorText();
      EXPECT_EQ(element.Call("exit"), "");
      EXPECT_EQ(element.Wait(), 0);
      kill(agent_->Pid(), SIGCONT);
      StopAgent();
      continue;
    }
    if (c.then == Then::kKilledAndReplaced) {
      agent_->Kill();
      agent_->Wait();
      // A dead agent is given up at once, and no new one runs yet.
      EXPECT_EQ(element.Call("perf 2"), "perf 1");
      EXPECT_EQ(WaitsRanOut(element), 1) << element.ErrorText();
      StartAgent(kMaxWait);
    } else {
      // The claim, made before the process's wait, is older than the
      // window after this.
      if (c.then == Then::kContinuedPastWindow)
        std::this_thread::sleep_for(std::chrono::seconds(kShortWindow));
      kill(agent_->Pid(), SIGCONT);
      if (c.then == Then::kContinuedPastWindow) {
        EXPECT_TRUE(NoEntryOf(element.Pid()));
      } else {
        EXPECT_GE(AnsweredEntry(element.Pid()), 0);
      }
    }

    // The next record goes through the registration, behind what the
    // process kept or the count of what it lost.
    EXPECT_EQ(element.Call("perf 3"), "perf 1");
    const int index = AnsweredEntry(element.Pid());
    ASSERT_GE(index, 0);
    const int kept = kWrittenWhileStopped + (c.then == Then::kKilledAndReplaced ? 1 : 0);
    std::vector<std::string> expected;
    if (c.registeredBefore) {
      expected.assign(static_cast<size_t>(kept), RecordLine(kDataPerf, PerfRecord(2)));
    } else {
      expected.push_back(RecordLine(DataLost, UnregisteredCount(static_cast<uint32_t>(kept))));
    }
    expected.push_back(RecordLine(kDataPerf, PerfRecord(3)));
    EXPECT_EQ(Read(index), expected);
    EXPECT_EQ(WaitsRanOut(element), 1) << element.ErrorText();
    EXPECT_EQ(element.Call("terminate"), "terminate 1");
    StopAgent();
  }
}

}  // namespace
