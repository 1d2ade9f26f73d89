// Platform subsystems served by the agent core: real stand-in subsystem
// processes register, take start commands out of their 20 slots and report
// what they started and saw end; the reports reach a recording element
// control.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agent/element_control.h"
#include "agent/global_info.h"
#include "agent/uvo_subsystem_anchor.h"
#include "agent/zeb_subsystem_commands.h"
#include "tests/agent/agent_test_support.h"

namespace {

// What the subsystems reported, as the element control received it.
class RecordingElements final : public ElementControl {
 public:
  struct Report {
    std::string kind;  // "started", "stopped" or "connected"
    uint32_t owner;
    int32_t pid;
    std::string subsystem;
    std::string subsystemId;
  };

  uint32_t StartSubnodebyName(const char*) override { return 0; }
  uint32_t StartSubnodebyQueue(const char*) override { return 0; }
  uint32_t StopSubnodebyName(const char*) override { return 0; }
  uint32_t StopSubnodebyQueue(const char*) override { return 0; }
  uint32_t UpdateCostbyName(const char*, uint32_t, uint32_t) override { return 0; }
  uint32_t UpdateCostbyQueue(const char*, uint32_t, uint32_t) override { return 0; }
  uint32_t UpdateAvailabilitybyName(const char*, uint32_t) override { return 0; }
  uint32_t UpdateAvailabilitybyQueue(const char*, uint32_t) override { return 0; }
  uint32_t EteTrace(const char*, TraceControl*) override { return 0; }
  uint32_t InflightTrace(const char*, TraceControl*) override { return 0; }

  void SubsystemConnected(const WYDTIMESTAMP*, const char* subsystem,
                          const char* subsystemId) override {
    Add({"connected", 0, 0, subsystem, subsystemId});
  }
  void FindProcessByHandle(const ZebHandle* handle, const char* subsystem,
                           const char* subsystemId) override {
    Add({"started", handle->owner, PidOf(&handle->id), subsystem, subsystemId});
  }
  void FindProcessById(const ZebId* id, const char* subsystem, const char* subsystemId) override {
    Add({"stopped", 0, PidOf(id), subsystem, subsystemId});
  }

  // Waits until count reports of kind have come; all reports so far.
  std::vector<Report> WaitFor(const std::string& kind, size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, kPatience, [&] { return Count(kind) >= count; });
    return reports_;
  }
  size_t CountOf(const std::string& kind) {
    std::lock_guard<std::mutex> hold(mutex_);
    return Count(kind);
  }

 private:
  size_t Count(const std::string& kind) const {
    size_t count = 0;
    for (const Report& report : reports_) count += report.kind == kind;
    return count;
  }
  void Add(const Report& report) {
    std::lock_guard<std::mutex> hold(mutex_);
    reports_.push_back(report);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

// A stand-in subsystem process driven line by line.
class SubsystemProcess : public LineProcess {
 public:
  SubsystemProcess(const std::map<std::string, std::string>& env, const std::string& errorFile)
      : LineProcess({PLATFORM_SUBSYSTEM_PATH}, ChildEnvironment(env), errorFile) {}
};

class SubsystemTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    InstallElementControl(&elements);
    StartWaits();
  }
  void TearDown() override {
    StopAgent();
    subsystems_.clear();
    InstallElementControl(nullptr);
    AgentTest::TearDown();
  }

  // A subsystem process registered under the names.
  SubsystemProcess& Register(const std::string& name, const std::string& id) {
    const std::string errors =
        Folder() + "/subsystem" + std::to_string(subsystems_.size()) + ".err";
    subsystems_.push_back(std::make_unique<SubsystemProcess>(env_, errors));
    SubsystemProcess& subsystem = *subsystems_.back();
    const size_t before = Anchors();
    const std::string reply = subsystem.Call("register " + name + " " + id);
    EXPECT_EQ(reply.rfind("register 0 ", 0), 0u) << reply;
    EXPECT_TRUE(Eventually([&] { return Anchors() == before + 1; }));
    return subsystem;
  }

  size_t Anchors() {
    GInfo.pSubsystemList->Lock();
    size_t count = GInfo.pSubsystemList->NumItems();
    GInfo.pSubsystemList->Unlock();
    return count;
  }

  // Commands queued on the anchor at position (0 the oldest).
  uint32_t Queued(size_t position) {
    GInfo.pSubsystemList->Lock();
    auto* anchor = static_cast<UvoSubsystemAnchor*>(GInfo.pSubsystemList->First());
    for (size_t i = 0; anchor != nullptr && i < position; ++i)
      anchor = static_cast<UvoSubsystemAnchor*>(anchor->listLink.Next());
    uint32_t queued = anchor != nullptr ? anchor->QueuedCommands() : 0;
    GInfo.pSubsystemList->Unlock();
    return queued;
  }

  // A start command of owner word owner for program.
  static ZebCommand* Command(uint32_t owner, const char* program, const char* parameters = "") {
    auto* command = new ZebCommand{};
    command->owner = owner;
    snprintf(command->Name, sizeof command->Name, "%s", program);
    snprintf(command->Parameters, sizeof command->Parameters, "%s", parameters);
    return command;
  }

  RecordingElements elements;
  std::vector<std::unique_ptr<SubsystemProcess>> subsystems_;
};

TEST_F(SubsystemTest, TwentyCommandsFillTheSlotsTheRestWaitForTheNextSend) {
  SubsystemProcess& subsystem = Register("ALPHA", "Id1");
  // The names are found in any case.
  for (uint32_t owner = 1; owner <= 25; ++owner)
    ASSERT_EQ(StartProcessOnSubsystem("alpha", "ID1", Command(owner, "/bin/true")), 0u);
  EXPECT_EQ(subsystem.Call("slots"), "slots 20");
  EXPECT_EQ(Queued(0), 5u);

  EXPECT_EQ(subsystem.Call("take"), "take 20");
  SendQueuedCommands();  // as the activity check does
  EXPECT_EQ(subsystem.Call("slots"), "slots 5");
  EXPECT_EQ(Queued(0), 0u);
  EXPECT_EQ(subsystem.Call("take"), "take 5");

  // Each start is reported with its command's owner word, in order, and
  // each end of the started programs.
  std::vector<RecordingElements::Report> reports = elements.WaitFor("started", 25);
  uint32_t owner = 0;
  for (const auto& report : reports) {
    if (report.kind != "started") continue;
    EXPECT_EQ(report.owner, ++owner);
    EXPECT_GT(report.pid, 0);
    EXPECT_EQ(report.subsystem, "ALPHA");
    EXPECT_EQ(report.subsystemId, "Id1");
  }
  EXPECT_TRUE(Eventually([&] {
    subsystem.Call("reap");
    return elements.CountOf("stopped") == 25;
  }));
}

TEST_F(SubsystemTest, CommandsGoToTheOldestRegistrationOfTheNames) {
  SubsystemProcess& older = Register("BETA", "x");
  SubsystemProcess& newer = Register("beta", "X");
  SubsystemProcess& other = Register("BETA", "y");
  ASSERT_EQ(StartProcessOnSubsystem("Beta", "x", Command(7, "/bin/true")), 0u);
  EXPECT_EQ(older.Call("slots"), "slots 1");
  EXPECT_EQ(newer.Call("slots"), "slots 0");
  EXPECT_EQ(other.Call("slots"), "slots 0");

  ZebCommand* unknown = Command(8, "/bin/true");
  EXPECT_EQ(StartProcessOnSubsystem("GAMMA", "x", unknown), ZEB_NO_SUBSYSTEM);
  delete unknown;  // refused: still the caller's
  EXPECT_EQ(Queued(0) + Queued(1) + Queued(2), 0u);
}

TEST_F(SubsystemTest, PurgeDropsOnlyTheQueuedCommandsOfTheOwner) {
  SubsystemProcess& subsystem = Register("DELTA", "1");
  // 20 fill the slots (owners 1 and 2 alternate); then 2, 1, 2 wait.
  for (uint32_t i = 0; i < 23; ++i)
    ASSERT_EQ(StartProcessOnSubsystem("DELTA", "1", Command(1 + (i + 1) % 2, "/bin/true")), 0u);
  EXPECT_EQ(Queued(0), 3u);
  PurgeCommandsOnSubsystem("delta", "1", 2);
  EXPECT_EQ(Queued(0), 1u);
  PurgeCommandsOnSubsystem("OTHER", "1", 1);  // no such subsystem: nothing happens
  EXPECT_EQ(Queued(0), 1u);
  EXPECT_EQ(subsystem.Call("slots"), "slots 20");
  EXPECT_EQ(subsystem.Call("take"), "take 20");
  SendQueuedCommands();
  EXPECT_EQ(subsystem.Call("take"), "take 1");
  std::vector<RecordingElements::Report> reports = elements.WaitFor("started", 21);
  EXPECT_EQ(reports.back().owner, 1u);
}

TEST_F(SubsystemTest, OnlyRecordsOfExactlyTheirLengthArePassedOn) {
  SubsystemProcess& subsystem = Register("EPSILON", "e");
  struct Case {
    const char* record;
    const char* kind;  // the report it gives, or null
  };
  const Case cases[] = {
      {"record 8 47", nullptr},      {"record 8 49", nullptr},    {"record 1 728", nullptr},
      {"record 11 516", nullptr},    {"record 9 43", nullptr},    {"record 10 12", nullptr},
      {"started 5 4242", "started"}, {"stopped 4242", "stopped"}, {"connected", "connected"},
  };
  for (const Case& c : cases) {
    const std::string word = std::string(c.record).substr(0, std::string(c.record).find(' '));
    EXPECT_EQ(subsystem.Call(c.record), word + " 0") << c.record;
  }
  // Records are handed over in order: the last one's report means every
  // earlier one was dispatched.
  std::vector<RecordingElements::Report> reports = elements.WaitFor("connected", 1);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].kind, "started");
  EXPECT_EQ(reports[0].owner, 5u);
  EXPECT_EQ(reports[0].pid, 4242);
  EXPECT_EQ(reports[1].kind, "stopped");
  EXPECT_EQ(reports[1].pid, 4242);
  EXPECT_EQ(reports[2].subsystem, "EPSILON");
  EXPECT_EQ(reports[2].subsystemId, "e");
}

TEST_F(SubsystemTest, EndOfSubsystemsAndOfTheAgent) {
  SubsystemProcess& ended = Register("ZETA", "1");
  SubsystemProcess& killed = Register("ZETA", "2");
  Register("ZETA", "3");
  // The table grew from 2 to 4 entries for the third.
  WithArea([](InitAnchor& a) { EXPECT_EQ(a.uvo()->max_subsystems, 4u); });
  GInfo.Print();  // the snapshot dumps each subsystem anchor

  // Commands queued for a subsystem that ends are dropped with it.
  for (uint32_t i = 0; i < 21; ++i)
    ASSERT_EQ(StartProcessOnSubsystem("ZETA", "1", Command(i, "/bin/true")), 0u);
  EXPECT_EQ(ended.Call("terminate"), "terminate 0");
  EXPECT_TRUE(Eventually([&] { return Anchors() == 2; }));
  killed.Kill();
  killed.Wait();
  EXPECT_TRUE(Eventually([&] { return Anchors() == 1; }));
  ZebCommand* late = Command(1, "/bin/true");
  EXPECT_EQ(StartProcessOnSubsystem("ZETA", "1", late), ZEB_NO_SUBSYSTEM);
  delete late;

  // An entry that is claimed again starts with empty slots.
  SubsystemProcess& again = Register("ETA", "1");
  EXPECT_EQ(again.Call("slots"), "slots 0");

  TerminateSubsystems();
  EXPECT_EQ(Anchors(), 0u);
  WithArea([](InitAnchor& a) {
    std::vector<int32_t> active;
    a.ActiveEntries(SubsystemTable, &active);
    EXPECT_TRUE(active.empty());
  });
}

// Words of an active subsystem entry that say whose it is, changed by
// another process of the agent's group: the agent restores them from its
// copy of the registration, by its own look at the area or when it next
// acts on the entry, so that the subsystem's commands still reach it and
// its entry is freed when it ends.
TEST_F(SubsystemTest, WordsOfAnActiveEntryAreRestoredFromTheAgentsCopy) {
  struct Case {
    const char* word;
    void (*damage)(SubsystemEntry& e);
  };
  const Case cases[] = {
      {"flags", [](SubsystemEntry& e) { e.flags = 0; }},
      {"registered", [](SubsystemEntry& e) { e.registered.seconds -= 7; }},
      {"subsystem_data", [](SubsystemEntry& e) { e.subsystem_data.Subsystem[0] = 'X'; }},
  };
  int id = 0;
  for (const Case& c : cases) {
    for (const bool lookFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.word) + (lookFirst ? ", the agent's look first" : ", a command first"));
      const std::string name = "IOTA" + std::to_string(++id);
      SubsystemProcess& subsystem = Register(name, "1");
      int32_t index = ZEB_NO_ENTRY;
      std::vector<unsigned char> registration(sizeof(SubsystemEntry));
      WithArea([&](InitAnchor& a) {
        std::vector<int32_t> active;
        a.ActiveEntries(SubsystemTable, &active);
        ASSERT_FALSE(active.empty());
        index = active.front();  // the newest
        ASSERT_TRUE(a.get_subsystem_entry(index, 0));
        memcpy(registration.data(), a.subsystem_entry(), registration.size());
        c.damage(*a.subsystem_entry());
      });
      ASSERT_NE(index, ZEB_NO_ENTRY);
      // The entry's words up to its queue's, as the registration made them.
      const auto restored = [&] {
        bool same = false;
        WithArea([&](InitAnchor& a) {
          same = a.get_subsystem_entry(index, 0) &&
                 memcmp(a.subsystem_entry(), registration.data(),
                        offsetof(SubsystemEntry, DqSize)) == 0;
        });
        return same;
      };
      if (lookFirst) {
        EXPECT_TRUE(Eventually(restored));
      }
      ASSERT_EQ(StartProcessOnSubsystem(name.c_str(), "1", Command(1, "/bin/true")), 0u);
      EXPECT_EQ(subsystem.Call("slots"), "slots 1");
      EXPECT_TRUE(restored());
      EXPECT_EQ(subsystem.Call("take"), "take 1");
      EXPECT_EQ(subsystem.Call("terminate"), "terminate 0");
      // Freed at the end of the registration.
      EXPECT_TRUE(Eventually([&] {
        std::vector<int32_t> active;
        WithArea([&](InitAnchor& a) { a.ActiveEntries(SubsystemTable, &active); });
        return std::find(active.begin(), active.end(), index) == active.end();
      }));
    }
  }
}

}  // namespace
