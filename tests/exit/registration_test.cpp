// Registration of platform processes with the agent, through real stand-in
// platform processes and a test agent: the claimed entry and its settings,
// records of every type, refusals, a full table and its expansion, an
// agent that is absent or does not answer, a process stopped or hung
// holding a lock of the area, and a table that another process named.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/sysv/zeb_common_area.h"
#include "platform/wyd/wyd_records.h"
#include "tests/exit/exit_support.h"
#include "testkit/stopped_process.h"
#include "tests/support/text_search.h"

namespace {

constexpr uint32_t kDataETE = 1;
constexpr uint32_t kDataInFlight = 2;
constexpr uint32_t kDataPerf = 3;
constexpr uint32_t kDataError = 4;
constexpr uint32_t kDataWFlow = 5;

using Registration = ExitTest;

std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

TEST_F(Registration, EntryCarriesTheProcessAndItsSettings) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  ScriptedProcess& client = StartPlatform("client", "ORDERCLIENT");
  ASSERT_EQ(client.Call("initialize"), "initialize 1");

  // The newer claim heads the active list; the former head points back.
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0],
            "entry 1 pid=" + std::to_string(client.Pid()) +
                " next=0 prev=-1 flags=2 name=ORDERCLIENT type=3 dqsize=102400 dqflags=97 "
                "ete=20 alerts=40 inflight=30 retain=3600");
  EXPECT_EQ(entries[1], "entry 0 pid=" + std::to_string(element.Pid()) +
                            " next=-1 prev=1 flags=2 name=QUOTES type=1 dqsize=20480 dqflags=96 "
                            "ete=10 alerts=30 inflight=10 retain=600");
  EXPECT_EQ(agent_->Call("area"), "area max_bc=10 free=2 active=1 noroom=0 pending=0");

  EXPECT_EQ(element.Call("terminate"), "terminate 1");
  EXPECT_EQ(agent_->Call("waitterm 0 5"), "waitterm terminated");
  EXPECT_EQ(client.Call("terminate"), "terminate 1");
  EXPECT_EQ(agent_->Call("waitterm 1 5"), "waitterm terminated");
  StopAgent();
  EXPECT_EQ(element.Call("exit"), "");
  EXPECT_EQ(client.Call("exit"), "");
  EXPECT_TRUE(KeyFiles().empty());
}

TEST_F(Registration, RecordsOfEveryTypeWithTheirLengths) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");
  ASSERT_EQ(element.Call("status").rfind("status 1", 0), 0u);
  const std::vector<std::string> script = {
      "perf 2",
      "ete 3",
      "inflight 5",
      "inflight 7 catcher http://h:1 routes 2",
      "inflight 23 routes 0",
      "inflight 6 catcher -",
      "alert 2 10 abc",
      "alert 1 10",
  };
  for (const std::string& line : script) EXPECT_EQ(element.Call(line).back(), '1') << line;

  const std::string catcher = "http://127.0.0.1:1920";
  const std::vector<std::string> expected = {
      RecordLine(kDataPerf, PerfRecord(2)),
      RecordLine(kDataETE, EteRecord(3)),
      RecordLine(kDataInFlight, InflightRecord(5, catcher)),
      RecordLine(kDataWFlow, InflightRecord(7, "http://h:1", 2)),
      RecordLine(kDataWFlow, InflightRecord(23, catcher, 0)),
      RecordLine(kDataError, AlertRecord(2, 10, "abc")),
      RecordLine(kDataError, AlertRecord(1, 10, nullptr)),
  };
  EXPECT_EQ(Read(0), expected);
  EXPECT_EQ(expected[1].substr(0, 13), "record 1 3232");
  EXPECT_EQ(expected[3].substr(0, 13), "record 5 4232");
  EXPECT_EQ(expected[5].substr(0, 11), "record 4 50");
  EXPECT_EQ(expected[6].substr(0, 11), "record 4 47");
  EXPECT_NE(element.ErrorText().find("No catcher information, In-flight data discarded"),
            std::string::npos);
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
}

TEST_F(Registration, ClientsDoNotReportClosedThemes) {
  StartAgent(30);
  ScriptedProcess& client = StartPlatform("client", "ORDERCLIENT");
  ASSERT_EQ(client.Call("initialize"), "initialize 1");
  client.Call("inflight 23 catcher http://h:1");
  client.Call("inflight 22 catcher http://h:1");
  EXPECT_EQ(Read(0),
            std::vector<std::string>{RecordLine(kDataInFlight, InflightRecord(22, "http://h:1"))});
  EXPECT_EQ(client.Call("terminate"), "terminate 1");
}

TEST_F(Registration, WithoutAnAgentRecordsAreDroppedAtOnce) {
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  EXPECT_EQ(element.Call("initialize"), "initialize 1");
  EXPECT_EQ(element.Call("perf 1"), "perf 1");
  EXPECT_EQ(element.Call("status"), "status 1 perftype=0 etestyle=0 inflight=0 tag= catcher=");
  EXPECT_EQ(element.Call("checkterm"), "checkterm 1 terminate=0");
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
  EXPECT_TRUE(element.TakeErrors().empty());
  EXPECT_NE(element.ErrorText().find("UVO connection failed"), std::string::npos);
}

// The stand-in platform process refuses a count that asks for a record
// longer than any platform record, as it refuses any bad argument.
TEST_F(Registration, ThePlatformProcessRefusesCountsBeyondAnyRecord) {
  for (const char* command : {"perf 4294967295", "ete 4294967295", "alert 1 4294967295",
                              "inflight 1 routes 4294967295"}) {
    SCOPED_TRACE(command);
    ScriptedProcess& element = StartPlatform("business", "QUOTES");
    element.Send(command);
    EXPECT_EQ(element.Wait(), 3);
    EXPECT_NE(element.ErrorText().find("a platform record may have"), std::string::npos)
        << element.ErrorText();
  }
}

// The record command hands the exit a record of any type as the script's
// bytes: events whose first and last times differ, a name that begins with a
// blank, alert data of the script's choosing, a performance record of no
// events; the agent reads exactly those bytes.
TEST_F(Registration, TheRecordCommandSendsTheGivenBytes) {
  StartAgent(30);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  ASSERT_EQ(element.Call("initialize"), "initialize 1");

  std::vector<unsigned char> perf = PerfRecord(2);
  const size_t first = offsetof(WYDPERFDTL_4, Events);
  const size_t last = first + sizeof(WYDPERFEVENT_4);
  PutWord(&perf, first + offsetof(WYDPERFEVENT_4, TS), 1000);
  PutWord(&perf, last + offsetof(WYDPERFEVENT_4, TS), 1002);
  memcpy(perf.data() + first + offsetof(WYDPERFEVENT_4, BusinessService), " Quote", 7);
  std::vector<unsigned char> alert = AlertRecord(3, 0, "disk low");
  const std::vector<unsigned char> data = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
  PutWord(&alert, 24, 6);  // DataBufLen
  PutWord(&alert, 32, 6);  // DataLength
  alert.insert(alert.begin() + 36, data.begin(), data.end());
  const struct {
    const char* type;
    uint32_t number;
    std::vector<unsigned char> bytes;
  } records[] = {
      {"perf", kDataPerf, perf},
      {"3", kDataPerf, CountedRecord(DataPerf, 0)},
      {"ete", kDataETE, EteRecord(1)},
      {"inflight", kDataInFlight, InflightRecord(5, "http://h:1")},
      {"workflow", kDataWFlow, InflightRecord(7, "http://h:1", 1)},
      {"alert", kDataError, alert},
      {"alert", kDataError, AlertRecord(1, 4, nullptr)},
  };
  std::vector<std::string> expected;
  for (const auto& record : records) {
    // Hexadecimal digits may come in several words.
    const std::string hex = Hex(record.bytes);
    EXPECT_EQ(element.Call(std::string("record ") + record.type + " " + hex.substr(0, 10) + " " +
                           hex.substr(10)),
              "record 1");
    expected.push_back(RecordLine(record.number, record.bytes));
  }
  EXPECT_EQ(Read(0), expected);
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
}

// Bytes that the exit would not write as given end the script with the
// reason.
TEST_F(Registration, TheRecordCommandRefusesRecordsTheExitWouldChange) {
  std::vector<unsigned char> shortPerf = PerfRecord(2);
  shortPerf.pop_back();
  std::vector<unsigned char> alertWithPointer = AlertRecord(1, 0, "x");
  PutWord(&alertWithPointer, 16, 1);
  std::vector<unsigned char> alertWithNul = AlertRecord(1, 0, "ab");
  alertWithNul[36] = 0;
  const struct {
    std::string line;
    const char* reason;
  } cases[] = {
      {"record perf " + Hex(shortPerf), "with count 2 is 1288 bytes long, not 1287"},
      {"record inflight " + Hex(PatternRecord(100)), "In-flight record of 100 bytes: it has 1532"},
      {"record ete 0100", "too short to hold its count"},
      {"record alert " + Hex(alertWithPointer), "text and data slots"},
      {"record alert " + Hex(alertWithNul), "no other NUL in its text"},
      {"record alert 00", "a 36-byte header"},
      {"record 6 00", "no record type 6"},
      {"record perf 0G", "not hexadecimal"},
      {"record perf ABC", "not hexadecimal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ScriptedProcess& element = StartPlatform("business", "QUOTES");
    element.Send(c.line);
    EXPECT_EQ(element.Wait(), 3);
    EXPECT_NE(element.ErrorText().find(c.reason), std::string::npos) << element.ErrorText();
  }
}

// --help prints the forms and the script's commands; a bad argument gets the
// forms and a non-zero exit, never an attempt to load a library of that name.
TEST_F(Registration, ThePlatformProcessAnswersHelpAndBadArguments) {
  std::string output;
  const std::string errors = (folder_ / "usage.err").string();
  for (const char* help : {"-h", "--help"}) {
    EXPECT_EQ(RunProgram({PLATFORM_PROCESS_PATH, help}, ChildEnvironment(env_), errors, &output),
              0);
    EXPECT_NE(output.find("usage: platform_process LIBRARY"), std::string::npos) << output;
    EXPECT_NE(output.find("record TYPE HEX"), std::string::npos) << output;
  }
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{}, "no exit library named"},
      {{"--bogus"}, "unknown option --bogus"},
      {{ZEBSPIPE_PATH, "extra"}, "unknown argument after the library"},
      {{ZEBSPIPE_PATH, "serve", "business"}, "serve takes TYPE NAME NODE"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {PLATFORM_PROCESS_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(RunProgram(argv, ChildEnvironment(env_), errors, &output), 2) << c.reason;
    EXPECT_NE(output.find(c.reason), std::string::npos) << output;
    EXPECT_NE(output.find("usage: platform_process"), std::string::npos) << output;
    EXPECT_EQ(output.find("cannot load"), std::string::npos) << output;
  }
}

TEST_F(Registration, AnAgentThatDoesNotAnswerIsWaitedForMaxWaitSeconds) {
  StartAgent(20);
  agent_->Call("policy ignore");
  WaitOneSecondFor(20);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  EXPECT_EQ(element.Call("initialize"), "initialize 1");
  EXPECT_NE(element.ErrorText().find("timed out"), std::string::npos);
  // The failed attempt does not count: the next record registers again.
  agent_->Call("policy accept");
  EXPECT_EQ(element.Call("perf 1"), "perf 1");
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].substr(0, 8), "entry 1 ");
  EXPECT_EQ(Read(1), std::vector<std::string>{RecordLine(kDataPerf, PerfRecord(1))});
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
}

// An agent that ends (here: is killed) without answering a registration it
// has taken up answers none: the process gives up about a second later, not
// after its max_wait of two minutes.
TEST_F(Registration, AnAgentThatEndsWithoutAnsweringIsWaitedForAboutASecond) {
  StartAgent(120);
  agent_->Call("policy ignore");
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  element.Send("initialize");
  ASSERT_TRUE(WaitUntil([&] { return Entries().size() == 1; }, std::chrono::seconds(60)));
  agent_->Kill();
  agent_->Wait();
  // Within the minute that a reply is waited for at most.
  EXPECT_EQ(element.Reply(), "initialize 1");
  EXPECT_NE(element.ErrorText().find("the agent ends: no answer comes"), std::string::npos);
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
}

TEST_F(Registration, RegistrationsOlderThanTheWindowAreRefused) {
  ScriptedProcess& agent = StartAgent(20);
  agent.Call("window 0");
  WaitOneSecondFor(20);
  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  EXPECT_EQ(element.Call("initialize"), "initialize 1");
  // The agent returned the entry to the free list; the exit waited and gave up.
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(agent.Call("area"), "area max_bc=10 free=0 active=-1 noroom=0 pending=0");
  agent.Call("window 30");
  EXPECT_EQ(element.Call("perf 1"), "perf 1");
  EXPECT_EQ(Read(0), std::vector<std::string>{RecordLine(kDataPerf, PerfRecord(1))});
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
}

TEST_F(Registration, AFullTableWithoutExpansionRefusesAndCounts) {
  ScriptedProcess& agent = StartAgent(30, 1, 0);
  ScriptedProcess& first = StartPlatform("business", "QUOTES");
  ASSERT_EQ(first.Call("initialize"), "initialize 1");
  ScriptedProcess& second = StartPlatform("business", "SMALLQ");
  EXPECT_EQ(second.Call("initialize"), "initialize 1");
  EXPECT_EQ(agent.Call("area"), "area max_bc=1 free=-1 active=0 noroom=1 pending=0");
  EXPECT_EQ(second.Call("perf 1"), "perf 1");
  EXPECT_EQ(agent.Call("area"), "area max_bc=1 free=-1 active=0 noroom=2 pending=0");
  EXPECT_EQ(first.Call("terminate"), "terminate 1");
  EXPECT_EQ(second.Call("terminate"), "terminate 1");
}

TEST_F(Registration, ProcessesStartingTogetherAreEachRegisteredByTheirInitialisation) {
  // One entry at first: the table grows twice, and most processes wait for
  // another's growth. Each must hold an entry before it writes any record,
  // or its records would meet no registration.
  ScriptedProcess& agent = StartAgent(30, 1);
  std::vector<ScriptedProcess*> processes;
  for (int i = 0; i < 21; ++i) processes.push_back(&StartPlatform("business", "QUOTES"));
  for (ScriptedProcess* process : processes) process->Send("initialize");
  for (ScriptedProcess* process : processes) EXPECT_EQ(process->ReadLine(), "initialize 1");
  const std::string area = agent.Call("area");
  EXPECT_EQ(Field(area, "max_bc") + Field(area, "free") + Field(area, "noroom"), "21-10") << area;
  EXPECT_EQ(Field(area, "pending"), "0") << area;
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 21u);

  for (ScriptedProcess* process : processes) EXPECT_EQ(process->Call("perf 1"), "perf 1");
  for (const std::string& entry : entries) {
    int index = std::stoi(entry.substr(6));
    EXPECT_EQ(Read(index), std::vector<std::string>{RecordLine(kDataPerf, PerfRecord(1))}) << entry;
  }
  for (ScriptedProcess* process : processes) EXPECT_EQ(process->Call("terminate"), "terminate 1");
}

TEST_F(Registration, AGrowthRequestGivenUpIsMadeAnewByTheNextProcess) {
  ScriptedProcess& agent = StartAgent(20, 1);
  WaitOneSecondFor(20);
  ScriptedProcess& first = StartPlatform("business", "QUOTES");
  ASSERT_EQ(first.Call("initialize"), "initialize 1");
  // The agent leaves the second process's request to grow the table
  // unanswered until that process gives up; the request stays pending.
  agent.Call("growth ignore");
  ScriptedProcess& second = StartPlatform("business", "QUOTES");
  EXPECT_EQ(second.Call("initialize"), "initialize 1");
  EXPECT_NE(second.ErrorText().find("timed out"), std::string::npos);
  EXPECT_EQ(agent.Call("area"), "area max_bc=1 free=-1 active=0 noroom=0 pending=1");

  // Nobody waits for that request any more: the next process asks anew and
  // is registered by its initialisation.
  agent.Call("growth answer");
  ScriptedProcess& third = StartPlatform("business", "QUOTES");
  EXPECT_EQ(third.Call("initialize"), "initialize 1");
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Field(entries[0], "pid"), std::to_string(third.Pid()));
  EXPECT_EQ(agent.Call("area").substr(0, 19), "area max_bc=11 free");
  for (ScriptedProcess* process : {&first, &second, &third})
    EXPECT_EQ(process->Call("terminate"), "terminate 1");
}

// The area under prefix, attached as any process of the agent's group can.
CommonArea* AttachArea(const std::string& prefix) {
  const std::string path = "/tmp/" + prefix + "_veskuvo.shm";
  void* area = shmat(shmget(ftok(path.c_str(), FixtureKeyFileId()), 0, 0), nullptr, 0);
  return area != reinterpret_cast<void*>(-1) ? static_cast<CommonArea*>(area) : nullptr;
}

// The semaphore set of one of the area's locks; -1 when there is none.
int LockSet(const std::string& prefix, LockInfo CommonArea::*lock) {
  CommonArea* area = AttachArea(prefix);
  if (area == nullptr) return -1;
  const key_t key = (area->*lock).key.key;
  shmdt(area);
  return semget(key, 0, 0);
}

// The timed-out waits for a lock that a process's trace shows.
constexpr char kLockWaitRanOut[] = "Held by another for";

// A fixture whose processes register behind a process that holds the
// anchor lock and never lets go.
class RegistrationBehindAHolder : public Registration {
 protected:
  // holdLock makes the holder (StoppedLockHolder, HungLockHolder). Each
  // registering process costs the lock's bound once, however many
  // processes open or leave the lock's set meanwhile: processes start one
  // after another, each earlier one tries again after each start and after
  // an end; the first record of each after the holder is gone registers,
  // and arrives.
  void EachWaitsOnce(pid_t (*holdLock)(int semid)) {
    constexpr int kProcesses = 4;
    StartAgent(100);
    WaitOneSecondFor(20);
    env_["FEP_TRACE"] = "ZEBS,ZEB.lock";
    const int lock = LockSet(prefix_, &CommonArea::anchor_lock);
    ASSERT_GE(lock, 0);
    const pid_t holder = holdLock(lock);
    ASSERT_GT(holder, 0);

    std::vector<ScriptedProcess*> waiting;
    const auto tryAgain = [&] {
      for (ScriptedProcess* process : waiting) EXPECT_EQ(process->Call("perf 1"), "perf 1");
    };
    const auto waitedOnce = [](ScriptedProcess* process) {
      EXPECT_EQ(CountOf(process->ErrorText(), kLockWaitRanOut), 1) << process->ErrorText();
    };
    for (int i = 0; i < kProcesses; ++i) {
      ScriptedProcess& element = StartPlatform("business", "QUOTES");
      EXPECT_EQ(element.Call("initialize"), "initialize 1");
      waiting.push_back(&element);
      tryAgain();
    }
    // One ends: it leaves the set.
    EXPECT_EQ(waiting.front()->Call("terminate"), "terminate 1");
    waitedOnce(waiting.front());
    waiting.erase(waiting.begin());
    tryAgain();
    for (ScriptedProcess* process : waiting) waitedOnce(process);

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    for (ScriptedProcess* process : waiting) EXPECT_EQ(process->Call("perf 2"), "perf 1");
    std::vector<std::string> entries = Entries();
    EXPECT_EQ(entries.size(), waiting.size());
    // Each behind the count of the records that it lost unregistered.
    for (const std::string& entry : entries)
      EXPECT_EQ(Read(std::stoi(entry.substr(6))).back(), RecordLine(kDataPerf, PerfRecord(2)));
    for (ScriptedProcess* process : waiting) {
      waitedOnce(process);
      EXPECT_EQ(process->Call("terminate"), "terminate 1");
    }
  }
};

TEST_F(RegistrationBehindAHolder, AHolderStoppedWithTheAnchorLockIsWaitedForOnce) {
  EachWaitsOnce(StoppedLockHolder);
}

TEST_F(RegistrationBehindAHolder, AHungHolderOfTheAnchorLockIsWaitedForOnceWhoeverOpensTheSet) {
  EachWaitsOnce(HungLockHolder);
}

// A process stopped while it waits for its growth of a full table (it
// holds the expansion lock) costs another registering process the bound
// once: then that one is refused for want of room, at once while the
// stopped one holds on; once it is gone, the next record asks for the
// growth anew and registers.
TEST_F(Registration, AProcessStoppedWaitingForItsGrowthIsWaitedForOnce) {
  ScriptedProcess& agent = StartAgent(100, 1);
  WaitOneSecondFor(20);
  env_["FEP_TRACE"] = "ZEBS,ZEB.lock";
  ScriptedProcess& first = StartPlatform("business", "QUOTES");
  ASSERT_EQ(first.Call("initialize"), "initialize 1");
  agent.Call("growth ignore");
  ScriptedProcess& requester = StartPlatform("business", "QUOTES");
  const int expansion = LockSet(prefix_, &CommonArea::expand_lock);
  const int anchorLock = LockSet(prefix_, &CommonArea::anchor_lock);
  ASSERT_GE(expansion, 0);
  ASSERT_GE(anchorLock, 0);
  requester.Send("initialize");
  // It takes the expansion lock under the anchor lock, which it lets go
  // before it waits.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return semctl(expansion, 0, GETVAL) == 1 &&
               semctl(expansion, 0, GETPID) == requester.Pid() &&
               semctl(anchorLock, 0, GETVAL) == 0;
      },
      std::chrono::seconds(60)));
  ASSERT_TRUE(StopProcess(requester.Pid()));

  ScriptedProcess& late = StartPlatform("business", "SMALLQ");
  EXPECT_EQ(late.Call("initialize"), "initialize 1");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(late.Call("perf 1"), "perf 1");
  EXPECT_EQ(CountOf(late.ErrorText(), kLockWaitRanOut), 1) << late.ErrorText();
  EXPECT_EQ(Field(agent.Call("area"), "noroom"), "4");

  requester.Kill();
  requester.Wait();
  agent.Call("growth answer");
  EXPECT_EQ(late.Call("perf 2"), "perf 1");
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Field(entries[0], "pid"), std::to_string(late.Pid()));
  // Behind the count of the records that it lost unregistered.
  EXPECT_EQ(Read(std::stoi(entries[0].substr(6))).back(), RecordLine(kDataPerf, PerfRecord(2)));
  for (ScriptedProcess* process : {&first, &late})
    EXPECT_EQ(process->Call("terminate"), "terminate 1");
}

// The area's name of the application table, pointed at a segment that
// another process of the agent's group made: a registering process
// refuses it at once, rather than claim an entry there and wait for an
// agent that never reads it; once the name is the agent's again, it
// registers.
TEST_F(Registration, ATableThatAnotherProcessNamedIsRefused) {
  StartAgent(100);
  WaitOneSecondFor(20);
  env_["FEP_TRACE"] = "ZEBS,ZEB.anchor";
  CommonArea* area = AttachArea(prefix_);
  ASSERT_NE(area, nullptr);
  const std::string planted = (folder_ / "planted").string();
  std::ofstream(planted) << "planted\n";
  const key_t plantedKey = ftok(planted.c_str(), FixtureKeyFileId());
  const int segment =
      shmget(plantedKey, 10 * sizeof(ApplicationEntry), IPC_CREAT | IPC_EXCL | 0660);
  ASSERT_GE(segment, 0);
  const ShmInfo agentsTable = area->entry_shm_info;
  area->entry_shm_info.key.key = plantedKey;

  ScriptedProcess& element = StartPlatform("business", "QUOTES");
  EXPECT_EQ(element.Call("initialize"), "initialize 1");
  EXPECT_TRUE(Contains(element.ErrorText(), "refused as a table")) << element.ErrorText();
  EXPECT_FALSE(Contains(element.ErrorText(), "timed out")) << element.ErrorText();

  area->entry_shm_info = agentsTable;
  shmdt(area);
  shmctl(segment, IPC_RMID, nullptr);
  EXPECT_EQ(element.Call("perf 2"), "perf 1");
  EXPECT_EQ(Read(0), std::vector<std::string>{RecordLine(kDataPerf, PerfRecord(2))});
  EXPECT_EQ(element.Call("terminate"), "terminate 1");
}

}  // namespace
