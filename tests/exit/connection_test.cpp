// The connection of a platform process to the agent over time: an agent
// killed and restarted, a registration lost while its agent runs, a full
// queue in blocking and non-blocking mode, terminate requests and the end
// of the process.
#include <string>
#include <vector>

#include "exit/exit_anchor.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "tests/exit/exit_support.h"

namespace {

constexpr uint32_t kDataPerf = 3;

using Connection = ExitTest;

// A 5 KiB queue holds six one-event performance records (736 bytes each
// with their frames) and no seventh.
constexpr int kRecordsThatFit = 6;

std::vector<std::string> PerfLines(int count) {
  return std::vector<std::string>(static_cast<size_t>(count), RecordLine(kDataPerf, PerfRecord(1)));
}

// The records of the crash window reach the next agent: the one that the
// killed agent left unread in its queue, then those written while no agent
// ran, which wait in the local cache, then the new ones.
TEST_F(Connection, AKilledAgentIsReplacedOnlyByANewInstanceThatGetsEveryRecord) {
  // Each record tests the agent's life: the next record after a kill sees it.
  CheckTheAgentAtEachRecord();
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  ASSERT_EQ(element.Call("perf 1"), "perf 1");
  agent_->Kill();
  agent_->Wait();

  // The dead agent is noticed at the next record; without an agent the
  // records wait.
  EXPECT_EQ(element.Call("perf 1"), "perf 1");
  EXPECT_NE(element.ErrorText().find("Data queued"), std::string::npos);
  EXPECT_EQ(element.Call("perf 1"), "perf 1");

  StartAgent(30);
  EXPECT_EQ(element.Call("perf 2"), "perf 1");
  std::vector<std::string> expected = PerfLines(3);
  expected.push_back(RecordLine(kDataPerf, PerfRecord(2)));
  EXPECT_EQ(Read(0), expected);
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
  EXPECT_EQ(agent_->Call("waitterm 0 5"), "waitterm terminated");
  EXPECT_TRUE(element.TakeErrors().empty());
}

// The exit's reports of a lost registration and a lost record, as the
// platform sees them in blocking mode.
std::vector<std::string> Retcodes(const std::vector<std::string>& errors) {
  std::vector<std::string> codes;
  for (const std::string& error : errors)
    codes.push_back(Field(error, "retcode") + "/" + Field(error, "severity"));
  return codes;
}

TEST_F(Connection, ARegistrationTheAgentEndsIsRenewedWithTheSameAgent) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "BLOCKQ");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  ASSERT_EQ(element.Call("perf 1"), "perf 1");
  EXPECT_EQ(Read(0), PerfLines(1));

  // The agent ends the entry while the process runs: the next record finds
  // out, is reported, and goes through a new registration with it.
  agent_->Call("drop 0");
  EXPECT_EQ(element.Call("perf 2"), "perf 1");
  EXPECT_EQ(Retcodes(element.TakeErrors()), std::vector<std::string>{"10003/2"});
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Read(0), std::vector<std::string>{RecordLine(kDataPerf, PerfRecord(2))});

  // A terminate check finds out as well; the next call registers again.
  agent_->Call("drop 0");
  EXPECT_EQ(element.Call("checkterm"), "checkterm 1 terminate=0");
  EXPECT_EQ(Retcodes(element.TakeErrors()), std::vector<std::string>{"10003/2"});
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(element.Call("status"),
            "status 1 perftype=0 etestyle=0 inflight=0 tag=0.1 catcher=http://127.0.0.1:1920");
  EXPECT_EQ(Entries().size(), 1u);
  EXPECT_EQ(element.Call("perf 1"), "perf 1");
  EXPECT_EQ(Read(0), PerfLines(1));
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
  EXPECT_TRUE(element.TakeErrors().empty());
}

// A record's write tests the agent's life at each record, or trusts the
// last test for an hour: then the process notices a killed agent only when
// a new agent has taken the area over, or at a call other than a write,
// such as its end; meanwhile its records go into the dead agent's queue.
TEST_F(Connection, ARecordForAnAgentThatEndedGoesToItsSuccessor) {
  for (const bool trusting : {false, true}) {
    SCOPED_TRACE(trusting ? "trusting the agent for an hour" : "testing it at each record");
    if (trusting)
      TrustTheAgentForAnHour();
    else
      CheckTheAgentAtEachRecord();
    StartAgent(30);
    ScriptedProcess& element = StartPlatform("business", "BLOCKQ");
    ASSERT_EQ(element.Call("initialize"), "initialize 1");
    ASSERT_EQ(element.Call("perf 1"), "perf 1");
    EXPECT_EQ(Read(0), PerfLines(1));

    // A new agent runs before the process has noticed the old one's end.
    agent_->Kill();
    agent_->Wait();
    StartAgent(30);
    EXPECT_EQ(element.Call("perf 2"), "perf 1");
    EXPECT_EQ(Read(0), std::vector<std::string>{RecordLine(kDataPerf, PerfRecord(2))});
    EXPECT_TRUE(element.TakeErrors().empty());

    // Without a successor the records wait, in the local cache or in the
    // dead agent's queue; a process that ends before one comes tells the
    // platform how many records were lost.
    agent_->Kill();
    agent_->Wait();
    EXPECT_EQ(element.Call("perf 3"), "perf 1");
    EXPECT_EQ(element.Call("perf 1"), "perf 1");
    EXPECT_TRUE(element.TakeErrors().empty());
    EXPECT_EQ(element.Call("terminate"), "terminate 1");
    const std::vector<std::string> errors = element.TakeErrors();
    EXPECT_EQ(Retcodes(errors), std::vector<std::string>{"10018/2"});
    if (!errors.empty()) {
      EXPECT_EQ(Field(errors[0], "reason"), "2");
    }
  }
}

// A process that ends after the next agent has started, holding the records
// that it wrote while no agent ran, registers with that agent at its end,
// which takes them: none is lost, none reported.
TEST_F(Connection, AProcessThatEndsHandsWhatItHoldsToTheAgentThatRunsNow) {
  CheckTheAgentAtEachRecord();
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  ASSERT_EQ(element.Call("perf 1"), "perf 1");
  EXPECT_EQ(Read(0), PerfLines(1));
  agent_->Kill();
  agent_->Wait();
  EXPECT_EQ(element.Call("perf 2"), "perf 1");
  EXPECT_EQ(element.Call("perf 3"), "perf 1");

  StartAgent(30);
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
  EXPECT_TRUE(element.TakeErrors().empty());
  EXPECT_EQ(element.ErrorText().find("Data lost"), std::string::npos);
  EXPECT_EQ(Read(0), (std::vector<std::string>{RecordLine(kDataPerf, PerfRecord(2)),
                                               RecordLine(kDataPerf, PerfRecord(3))}));
  EXPECT_EQ(agent_->Call("waitterm 0 5"), "waitterm terminated");
}

TEST_F(Connection, AFullQueueKeepsRecordsInTheLocalCache) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "SMALLQ");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  for (int i = 0; i < kRecordsThatFit + 2; ++i) EXPECT_EQ(element.Call("perf 1"), "perf 1");
  EXPECT_NE(element.ErrorText().find("Data queued, data queue full"), std::string::npos);
  EXPECT_EQ(Read(0), PerfLines(kRecordsThatFit));
  // The next record goes out after the cached ones; so do they at the end.
  EXPECT_EQ(element.Call("perf 2"), "perf 1");
  std::vector<std::string> expected = PerfLines(2);
  expected.push_back(RecordLine(kDataPerf, PerfRecord(2)));
  EXPECT_EQ(Read(0), expected);
  // An idle process's periodic check writes the cache out once there is room.
  for (int i = 0; i < kRecordsThatFit + 1; ++i) element.Call("perf 1");
  EXPECT_EQ(Read(0), PerfLines(kRecordsThatFit));
  EXPECT_EQ(element.Call("checkterm"), "checkterm 1 terminate=0");
  EXPECT_EQ(Read(0), PerfLines(1));
  // So does the process's end.
  for (int i = 0; i < kRecordsThatFit + 1; ++i) element.Call("perf 1");
  EXPECT_EQ(Read(0), PerfLines(kRecordsThatFit));
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
  EXPECT_EQ(Read(0), PerfLines(1));
  EXPECT_TRUE(element.TakeErrors().empty());
}

// The local cache holds this many one-event performance records (728 data
// bytes each; the cache counts data bytes up to 1048575).
constexpr int kRecordsCached = 0xFFFFF / 728;

// The test agent's runs of equal records.
std::string RunLine(int count, uint32_t events) {
  return "run " + std::to_string(count) + " " + RecordLine(kDataPerf, PerfRecord(events)).substr(7);
}

// The record in which a process tells the agent of n records lost for one
// cause.
std::vector<unsigned char> LostRecord(uint32_t ZebLostRecords::*cause, uint32_t n) {
  ZebLostRecords lost{};
  lost.Version = ZEB_LOST_RECORDS_VERSION;
  lost.*cause = n;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&lost);
  return std::vector<unsigned char>(bytes, bytes + sizeof lost);
}

// Times the trace of the exit's reports holds text.
int Occurrences(const std::string& trace, const std::string& text) {
  int count = 0;
  for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1))
    ++count;
  return count;
}

TEST_F(Connection, ABurstBeyondTheLocalCacheLosesOnlyWhatItCannotHold) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "SMALLQ");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  // The agent reads nothing meanwhile: the ring, then the cache fill up.
  constexpr int kLost = 5;
  constexpr int kBurst = kRecordsThatFit + kRecordsCached + kLost;
  for (int i = 0; i < kBurst; ++i) element.Send("perf 1");
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(element.ReadLine(), "perf 1");
  const std::string trace = element.ErrorText();
  EXPECT_EQ(Occurrences(trace, "Data lost, data queue full"), kLost);
  EXPECT_EQ(Occurrences(trace, "retCode = 10018"), kLost);

  // Still connected: what the ring and the cache hold arrives, the next
  // record behind it, and at its end the process writes out the rest of
  // its cache while the agent takes it, and last the count of its losses.
  EXPECT_EQ(Read(0), PerfLines(kRecordsThatFit));
  EXPECT_EQ(element.Call("perf 2"), "perf 1");
  element.Send("terminate");
  agent_->Call("drain 0 " + std::to_string(kRecordsCached + 2));
  EXPECT_EQ(agent_->TakeLines(),
            (std::vector<std::string>{RunLine(kRecordsCached, 1), RunLine(1, 2),
                                      "run 1 " + RecordLine(DataLost, LostRecord(&ZebLostRecords::NoRoom, kLost)).substr(7)}));
  EXPECT_EQ(element.Reply(), "terminate 1");
  EXPECT_EQ(Occurrences(element.ErrorText(), "Data lost"), kLost);
  EXPECT_EQ(agent_->Call("waitterm 0 5"), "waitterm terminated");
}

TEST_F(Connection, AtItsEndAProcessReportsTheCachedRecordsTheAgentDidNotTake) {
  StartAgent(30);
  WaitOneSecondFor(30);
  ScriptedProcess& element = StartPlatform("business", "SMALLQ");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  constexpr int kCached = 2 * kRecordsThatFit + 1;
  for (int i = 0; i < kRecordsThatFit + kCached; ++i) element.Call("perf 1");
  // The agent takes nothing within max_wait.
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
  const std::string trace = element.ErrorText();
  const std::string lost = std::to_string(kCached);
  EXPECT_EQ(Occurrences(trace, "Data lost, " + lost + " records not written"), 1);
  EXPECT_EQ(Occurrences(trace, "retCode = 10018, opType = 100, reason = " + lost), 1);
  EXPECT_EQ(Read(0), PerfLines(kRecordsThatFit));
  EXPECT_EQ(agent_->Call("waitterm 0 5"), "waitterm terminated");
}

// The agent may close a queue after its last read while the process writes
// on into it (each entry reads its ring to the end and closes it when the
// agent's shared wait fails): records that the process wrote after that
// read and before it ends, with no write since to find the queue closed,
// reach the agent through a new registration at the process's end, or, when
// the agent answers none, are counted among the records the process lost.
TEST_F(Connection, RecordsLeftInAQueueTheAgentClosedReachItOrAreCountedAtTheEnd) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the agent registers the process anew" : "the agent answers nobody");
    WaitOneSecondFor(30);
    StartAgent(30);
    ScriptedProcess& element = StartPlatform("business", "BLOCKQ");
    ASSERT_EQ(element.Call("initialize"), "initialize 1");
    ASSERT_EQ(element.Call("perf 1"), "perf 1");
    EXPECT_EQ(Read(0), PerfLines(1));
    // Written after the agent's last read; then the agent closes the queue
    // and frees the entry without reading again.
    EXPECT_EQ(element.Call("perf 2"), "perf 1");
    EXPECT_EQ(element.Call("perf 3"), "perf 1");
    agent_->Call("drop 0");
    if (!answers) agent_->Call("policy ignore");
    EXPECT_EQ(element.Call("terminate"), "terminate 1");
    const std::vector<std::string> errors = element.TakeErrors();
    if (answers) {
      EXPECT_EQ(Retcodes(errors), std::vector<std::string>{"10003/2"});
      const size_t entries = Entries().size();
      EXPECT_EQ(entries, 1u);
      if (entries == 1) {
        EXPECT_EQ(Read(0), (std::vector<std::string>{RecordLine(kDataPerf, PerfRecord(2)),
                                                     RecordLine(kDataPerf, PerfRecord(3))}));
        EXPECT_EQ(agent_->Call("waitterm 0 5"), "waitterm terminated");
      }
    } else {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(Retcodes({errors.back()}), std::vector<std::string>{"10018/2"});
      EXPECT_EQ(Field(errors.back(), "reason"), "2");
    }
    StopAgent();
  }
}

TEST_F(Connection, ABlockingWriterWaitsForTheReader) {
  StartAgent(3);
  ScriptedProcess& element = StartPlatform("business", "BLOCKQ");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  for (int i = 0; i < kRecordsThatFit; ++i) EXPECT_EQ(element.Call("perf 1"), "perf 1");

  // The seventh record waits until the reader makes room.
  element.Send("perf 1");
  EXPECT_EQ(agent_->Call("waitblock 0"), "waitblock blocked");
  EXPECT_EQ(Read(0), PerfLines(kRecordsThatFit));
  EXPECT_EQ(element.ReadLine(), "perf 1");
  EXPECT_EQ(Read(0), PerfLines(1));
  EXPECT_TRUE(element.TakeErrors().empty());

  // A reader that does not come: after max_wait the record is kept in the
  // local cache, and the blocking exit reports the wait to the platform.
  for (int i = 0; i < kRecordsThatFit + 1; ++i) EXPECT_EQ(element.Call("perf 1"), "perf 1");
  std::vector<std::string> errors = element.TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Field(errors[0], "retcode"), "10016");
  EXPECT_EQ(Field(errors[0], "optype"), "0x10464");
  EXPECT_EQ(Field(errors[0], "severity"), "2");
  EXPECT_EQ(Field(errors[0], "detail"), "ZEBRC_FAILED_DQ_WAIT");
  EXPECT_EQ(Read(0), PerfLines(kRecordsThatFit));
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
  EXPECT_EQ(Read(0), PerfLines(1));
}

TEST_F(Connection, TooLongRecordsAreRefusedAndReportedInBlockingMode) {
  StartAgent(30);
  ScriptedProcess& client = StartPlatform("client", "ORDERCLIENT");
  ASSERT_EQ(client.Call("initialize"), "initialize 1");
  EXPECT_EQ(client.Call("ete 1028"), "ete 1");
  std::vector<std::string> errors = client.TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Field(errors[0], "retcode"), "10019");
  EXPECT_EQ(Field(errors[0], "reason"), "1028");
  // The next record brings the agent the count of the refused one.
  EXPECT_EQ(client.Call("ete 1"), "ete 1");
  EXPECT_EQ(Read(0), (std::vector<std::string>{
                         RecordLine(DataLost, LostRecord(&ZebLostRecords::TooLarge, 1)),
                         RecordLine(1, EteRecord(1))}));
  EXPECT_EQ(client.Call("terminate"), "terminate 1");
}

TEST_F(Connection, TerminateRequestsReachTheProcess) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "SMALLQ");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  for (int i = 0; i < kRecordsThatFit + 1; ++i) element.Call("perf 1");
  // A record kept in the local cache does not disturb the check.
  EXPECT_EQ(element.Call("checkterm"), "checkterm 1 terminate=0");
  agent_->Call("terminate 0");
  EXPECT_EQ(element.Call("checkterm"), "checkterm 1 terminate=1");
  // The end of the process writes the cache out and tells the agent.
  EXPECT_EQ(Read(0), PerfLines(kRecordsThatFit));
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
  EXPECT_EQ(Read(0), PerfLines(1));
  EXPECT_EQ(agent_->Call("waitterm 0 5"), "waitterm terminated");
  // Entry points after the end do nothing.
  EXPECT_EQ(element.Call("perf 1"), "perf 1");
  EXPECT_EQ(Read(0), PerfLines(0));
}

TEST_F(Connection, TheDeathOfTheProcessWakesTheAgent) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  element.Kill();
  element.Wait();
  EXPECT_EQ(agent_->Call("waitterm 0 5"), "waitterm terminated");
}

}  // namespace
