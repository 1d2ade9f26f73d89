// Support of the agent core's tests with real platform processes: the agent
// core runs inside the test process (configuration, element stand-ins, the
// common area and its two wait loops), each test with a key-file prefix and
// folders of its own; platform processes are stand-in processes that load
// the real exit library and are driven line by line.
#ifndef ZEB_TESTS_AGENT_AGENT_TEST_SUPPORT_H_
#define ZEB_TESTS_AGENT_AGENT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/global_info.h"
#include "agent/init_anchor.h"
#include "agent/uvo_anchor.h"
#include "agent/zeb_subsystem_commands.h"
#include "elements/anchor_ref.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/base/zeb_log.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/sysv/zeb_shm.h"
#include "platform/jol/uvo_log.h"
#include "tests/agent/consumer_log.h"
#include "tests/support/agent_directory.h"
#include "tests/support/line_process.h"
#include "tests/support/platform_records.h"
#include "testkit/wait_until.h"
#include "tests/sysv/sysv_test_support.h"

// A guard against a hang, never a measure: long enough for any machine.
inline constexpr std::chrono::seconds kPatience{60};

// Polls condition until it holds or kPatience has passed.
inline bool Eventually(const std::function<bool()>& condition) {
  return WaitUntil(condition, kPatience);
}

// A stand-in platform process: the exit library loaded and driven line by
// line through standard input and output; its standard error goes to a file.
// A command's reply is the next line that is not an error report.
class PlatformProcess : public LineProcess {
 public:
  PlatformProcess(const std::map<std::string, std::string>& env, const std::string& errorFile)
      : LineProcess({PLATFORM_PROCESS_PATH, ZEBSPIPE_PATH}, ChildEnvironment(env), errorFile) {}

  // Sends a command and returns its reply. The exit's error reports that
  // come before it are kept in Errors().
  std::string Call(const std::string& line) {
    Send(line);
    return Reply();
  }
};

// The exits' configuration: elements with their data-queue size and
// retention; blocking, so that the exits pass their error reports to the
// platform process, which shows them, but for BURST, whose small queue
// keeps records in the process while it is full. WIDE's queues are the
// largest a process may have. RETAINED asks the agent to keep its
// statistics for half an hour after it ends.
inline const std::string kAgentDirectory = AgentDirectory({
    {"BusinessElement", "QUOTES", {{"transfersz", "20"}, {"blocking", "1"}, {"retaininterval", "0"}}},
    {"BusinessElement", "BURST", {{"transfersz", "5"}, {"blocking", "0"}, {"retaininterval", "0"}}},
    {"BusinessElement", "WIDE", {{"transfersz", "100"}, {"blocking", "1"}, {"retaininterval", "0"}}},
    {"BusinessElement", "RETAINED",
     {{"transfersz", "20"}, {"blocking", "1"}, {"retaininterval", "1800"}}},
    {"Client", "ORDERS", {{"transfersz", "20"}, {"blocking", "1"}, {"retaininterval", "0"}}},
});

class AgentTest : public SysvTest {
 protected:
  // Seconds a registering process waits; the agent accepts registrations
  // younger than this minus 10.
  static constexpr int kMaxWait = 15;

  void SetUp() override {
    SysvTest::SetUp();
    zebLogOk();
    std::ofstream(this->Folder() + "/directory.ldif") << kAgentDirectory;
    env_ = {{"WYDDIRURL", "FILE://" + this->Folder() + "/directory.ldif"}};
    setenv("ZEBAPMW", std::to_string(kMaxWait).c_str(), 1);
    GInfo.setGlobalVariables();
    GInfo.setupUVO();
    ConsumerLog::Clear();
    elements_ = std::make_unique<StatBEList>();
    // The log takes the records of every type, also of those the element
    // list consumes itself (tests of the statistics install those again).
    ConsumerLog::Install();
    anchor_ = std::make_unique<InitAnchor>(ZEB_COMMON_SIZE,
                                           ZEB_APPLICATION_ENTRIES * ZEB_APPLICATION_ENTRY_SIZE,
                                           ZEB_SUBSYSTEM_ENTRIES * ZEB_SUBSYSTEM_ENTRY_SIZE,
                                           GInfo.dq_size, ZEB_APPLICATION_ENTRIES,
                                           ZEB_SUBSYSTEM_ENTRIES, GInfo.max_wait);
    ASSERT_EQ(anchor_->Valid(), 1u);
    GInfo.pInitAnchor = anchor_.get();
    anchorLock_ = anchor_->uvo()->anchor_lock;
  }

  void TearDown() override {
    ConsumerLog::Release();
    StopAgent();
    // Settings a test changed are read again once no agent thread runs.
    GInfo.setGlobalVariables();
    platforms_.clear();
    ConsumerLog::KeepRecords(0);
    ConsumerLog::Work(std::chrono::microseconds(0));
    ConsumerLog::Clear();
    ConsumerLog::Uninstall();
    unsetenv("ZEBAPMW");
    SysvTest::TearDown();
  }


 public:
  // Runs the registration wait loops, as the agent's main module does.
  void StartWaits() {
    ASSERT_EQ(ZEB_START_THREAD(anchor_->inlineServiceThread, InlineServiceLoop, anchor_.get()),
              ZEB_THREAD_OK);
    ASSERT_EQ(ZEB_START_THREAD(anchor_->subsystemThread, SubsystemLoop, anchor_.get()),
              ZEB_THREAD_OK);
    waiting_ = true;
  }

  // The agent's shutdown: every connected process's router, the waits, the
  // routers still running, the subsystems' routers, then the area.
  void StopAgent() {
    if (!anchor_) return;
    elements_->Terminate();
    anchor_->Terminate();
    if (waiting_) {
      SThreadImpl::WaitThread(anchor_->inlineServiceThread);
      SThreadImpl::WaitThread(anchor_->subsystemThread);
    }
    TerminateRouters();
    TerminateSubsystems();
    GInfo.pInitAnchor = nullptr;
    anchor_.reset();
    elements_.reset();
  }

  // A platform process of the object, initialised (registered when the agent
  // answers).
  PlatformProcess& StartPlatform(const std::string& type, const std::string& name) {
    std::string errors = this->Folder() + "/platform" + std::to_string(platforms_.size()) + ".err";
    platforms_.push_back(std::make_unique<PlatformProcess>(env_, errors));
    PlatformProcess& platform = *platforms_.back();
    std::string ready = platform.ReadLine();
    EXPECT_EQ(ready.rfind("ready", 0), 0u) << ready;
    EXPECT_EQ(platform.Call("element " + type + " " + name), "element");
    return platform;
  }

  // Runs f with the anchor lock held and the area in view. The lock is
  // named as the area named it before the agent's threads began, which
  // change the anchor under that lock alone.
  void WithArea(const std::function<void(InitAnchor&)>& f) {
    Lock lock(&anchorLock_);
    ASSERT_EQ(lock.lock(), LockTaken);
    f(*anchor_);
    lock.unlock();
  }

  std::vector<int32_t> Active() {
    std::vector<int32_t> indices;
    WithArea([&](InitAnchor& a) { a.ActiveEntries(ApplicationTable, &indices); });
    return indices;
  }
  std::vector<int32_t> Free() {
    std::vector<int32_t> indices;
    WithArea([&](InitAnchor& a) { a.FreeEntries(ApplicationTable, &indices); });
    return indices;
  }
  // The flags of entry index.
  uint32_t Flags(int32_t index) {
    uint32_t flags = 0;
    WithArea([&](InitAnchor& a) {
      if (a.get_entry(index, 0)) flags = a.entry()->flags;
    });
    return flags;
  }

  // Clears what the killed process pid left, as the next process's start
  // does; true once no key file of it is left. The agent lets go of the
  // process's objects a moment after it freed its entry, and a clean-up
  // keeps an object in use, so this one tries until nothing is left.
  bool GleenWhatItLeft(pid_t pid) {
    const std::string own = "." + std::to_string(pid) + ".";
    return Eventually([&] {
      Gleen();
      for (const std::string& file : this->KeyFiles())
        if (file.find(own) != std::string::npos) return false;
      return true;
    });
  }

  // The entry of the registered process pid, -1 when it has none.
  int32_t EntryOf(pid_t pid) {
    int32_t found = -1;
    for (int32_t index : Active()) {
      WithArea([&](InitAnchor& a) {
        if (a.get_entry(index, 0) && PidOf(&a.entry()->info.process.id) == pid) found = index;
      });
    }
    return found;
  }

  // Runs f on the header of entry index's data queue, with the anchor lock
  // held; the entry must be in use.
  void WithQueueHeader(int32_t index, const std::function<void(DataQueueInfo*)>& f) {
    WithArea([&](InitAnchor& a) {
      ASSERT_TRUE(a.get_entry(index, 0));
      Shm queue(&a.entry()->dq_shm_info);
      f(static_cast<DataQueueInfo*>(queue.address(0)));
    });
  }
  // The flags of entry index's data queue, as the reader and writer change
  // them (0 when the entry is not in use).
  uint32_t QueueFlags(int32_t index) {
    uint32_t flags = 0;
    WithArea([&](InitAnchor& a) {
      if (!a.get_entry(index, 0)) return;
      Shm queue(&a.entry()->dq_shm_info);
      flags = std::atomic_ref<uint32_t>(static_cast<DataQueueInfo*>(queue.address(0))->flags).load();
    });
    return flags;
  }

  // Processes of the element that are connected (linked by AddBE).
  uint32_t Connected(const char* name) {
    StatBEItem* element = elements_->FindSubnode(name);
    if (element == nullptr) return 0;
    element->Lock();
    uint32_t connected = element->connected;
    element->Unlock();
    return connected;
  }

  // Processes of the element that have gone but whose anchors still hold
  // their links (RemoveBE between Inactive and Release): a process's end is
  // complete once none is left.
  uint32_t Releasing(const char* name) {
    StatBEItem* element = elements_->FindSubnode(name);
    if (element == nullptr) return 0;
    ElementHold hold(element);
    uint32_t count = 0;
    for (auto* ref = static_cast<AnchorRef*>(element->anchorList.First()); ref != nullptr;
         ref = static_cast<AnchorRef*>(ref->elementLink.Next()))
      if (ref->GetAnchor() == nullptr && !ref->released) ++count;
    return count;
  }

  // The lines of the framework log that contain text.
  std::vector<std::string> LogLinesWith(const std::string& text) const {
    std::vector<std::string> found;
    std::ifstream in(QNUVO_log_file());
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

  std::unique_ptr<StatBEList> elements_;
  std::unique_ptr<InitAnchor> anchor_;
  std::map<std::string, std::string> env_;
  std::vector<std::unique_ptr<PlatformProcess>> platforms_;

 private:
  static void* InlineServiceLoop(void* anchor) {
    while (static_cast<InitAnchor*>(anchor)->WaitForNewInlineService() == 0) {
    }
    return nullptr;
  }
  static void* SubsystemLoop(void* anchor) {
    while (static_cast<InitAnchor*>(anchor)->WaitForNewSubsystem() == 0) {
    }
    return nullptr;
  }

  bool waiting_ = false;
  LockInfo anchorLock_{};
};

#endif  // ZEB_TESTS_AGENT_AGENT_TEST_SUPPORT_H_
