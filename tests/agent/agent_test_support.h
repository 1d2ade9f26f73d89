// Support of the agent core's tests with real platform processes: the agent
// core runs inside the test process (configuration, element stand-ins, the
// common area and its two wait loops), each test with a key-file prefix and
// folders of its own; platform processes are stand-in processes that load
// the real exit library and are driven line by line.
#ifndef ZEB_TESTS_AGENT_AGENT_TEST_SUPPORT_H_
#define ZEB_TESTS_AGENT_AGENT_TEST_SUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/global_info.h"
#include "agent/init_anchor.h"
#include "agent/uvo_anchor.h"
#include "elements/consumer_log.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/zeb_common_area.h"
#include "foundation/zeb_lock.h"
#include "foundation/zeb_log.h"
#include "foundation/zeb_proc.h"
#include "platform/jol/uvo_log.h"
#include "tools/platform_pattern.h"
#include "tests/sysv/sysv_test_support.h"

// A guard against a hang, never a measure: long enough for any machine.
inline constexpr std::chrono::seconds kPatience{60};

// Polls condition until it holds or kPatience has passed.
inline bool Eventually(const std::function<bool()>& condition) {
  auto end = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

extern char** environ;

// A stand-in platform process: the exit library loaded and driven line by
// line through standard input and output; its standard error goes to a file.
class PlatformProcess {
 public:
  PlatformProcess(const std::map<std::string, std::string>& env, const std::string& errorFile) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string variable = *e;
      if (env.count(variable.substr(0, variable.find('='))) == 0) variables.push_back(variable);
    }
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(PLATFORM_PROCESS_PATH), const_cast<char*>(ZEBSPIPE_PATH),
                    nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  // End of input ends the process.
  ~PlatformProcess() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    Wait();
  }
  PlatformProcess(const PlatformProcess&) = delete;
  PlatformProcess& operator=(const PlatformProcess&) = delete;

  pid_t Pid() const { return pid_; }

  void Send(const std::string& line) {
    std::string text = line + "\n";
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "cannot send " << line;
  }

  // The next line of output; "" at its end or when none comes (a guard).
  std::string ReadLine() {
    for (;;) {
      size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd ready = {output_, POLLIN, 0};
      if (poll(&ready, 1, 60000) != 1) {
        ADD_FAILURE() << "no output from " << pid_;
        return "";
      }
      char buffer[4096];
      ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) return "";
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Sends a command and returns its reply. The exit's error reports that
  // come before it are kept in Errors().
  std::string Call(const std::string& line) {
    Send(line);
    return Reply();
  }
  // The reply to a command sent before.
  std::string Reply() {
    for (;;) {
      std::string reply = ReadLine();
      if (reply.rfind("error ", 0) != 0) return reply;
      errors_.push_back(reply);
    }
  }
  const std::vector<std::string>& Errors() const { return errors_; }

  void Kill() { kill(pid_, SIGKILL); }

  // The exit status, or -signal.
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = 0;
  std::string pending_;
  std::vector<std::string> errors_;
};

// A record as the stand-in platform process fills it: the pattern of
// tools/platform_pattern.h, then the record's own fields.
inline std::vector<unsigned char> PatternRecord(size_t length) {
  std::vector<unsigned char> record(length);
  FillPattern(record.data(), length);
  return record;
}

inline std::vector<unsigned char> PerfRecord(uint32_t events) {
  std::vector<unsigned char> record = PatternRecord(168 + 560 * size_t{events});
  memcpy(record.data() + 28, &events, 4);
  return record;
}

// The exits' configuration: elements with their data-queue size and
// retention; blocking, so that the exits pass their error reports to the
// platform process, which shows them.
inline constexpr const char* kAgentDirectory = R"(version: 1

dn: o=Test
o: Test

dn: dc=Vesk,o=Test
dc: Vesk

dn: dc=BusinessElement,dc=Vesk,o=Test
dc: BusinessElement

dn: cn=QUOTES,dc=BusinessElement,dc=Vesk,o=Test
cn: QUOTES
transfersz: 20
blocking: 1
retaininterval: 0

dn: dc=Bridge,dc=Vesk,o=Test
dc: Bridge

dn: dc=Client,dc=Vesk,o=Test
dc: Client

dn: cn=ORDERS,dc=Client,dc=Vesk,o=Test
cn: ORDERS
transfersz: 20
blocking: 1
retaininterval: 0
)";

template <int Id>
class AgentTest : public SysvTest<Id> {
 protected:
  // Seconds a registering process waits; the agent accepts registrations
  // younger than this minus 10.
  static constexpr int kMaxWait = 15;

  void SetUp() override {
    SysvTest<Id>::SetUp();
    zebLogOk();
    std::ofstream(this->Folder() + "/directory.ldif") << kAgentDirectory;
    env_ = {{"WYDDIRURL", "FILE://" + this->Folder() + "/directory.ldif"}};
    setenv("ZEBAPMW", std::to_string(kMaxWait).c_str(), 1);
    GInfo.setGlobalVariables();
    GInfo.setupUVO();
    ConsumerLog::Clear();
    elements_ = std::make_unique<StatBEList>();
    anchor_ = std::make_unique<InitAnchor>(ZEB_COMMON_SIZE,
                                           ZEB_APPLICATION_ENTRIES * ZEB_APPLICATION_ENTRY_SIZE,
                                           ZEB_SUBSYSTEM_ENTRIES * ZEB_SUBSYSTEM_ENTRY_SIZE,
                                           GInfo.dq_size, ZEB_APPLICATION_ENTRIES,
                                           ZEB_SUBSYSTEM_ENTRIES, GInfo.max_wait);
    ASSERT_EQ(anchor_->Valid(), 1u);
    GInfo.pInitAnchor = anchor_.get();
  }

  void TearDown() override {
    ConsumerLog::Release();
    StopAgent();
    platforms_.clear();
    ConsumerLog::KeepRecords(0);
    ConsumerLog::Clear();
    unsetenv("ZEBAPMW");
    SysvTest<Id>::TearDown();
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
  // routers still running, then the area.
  void StopAgent() {
    if (!anchor_) return;
    elements_->Terminate();
    anchor_->Terminate();
    if (waiting_) {
      SThreadImpl::WaitThread(anchor_->inlineServiceThread);
      SThreadImpl::WaitThread(anchor_->subsystemThread);
    }
    TerminateRouters();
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

  // Runs f with the anchor lock held and the area in view.
  void WithArea(const std::function<void(InitAnchor&)>& f) {
    Lock lock(&anchor_->uvo()->anchor_lock);
    ASSERT_EQ(lock.lock(), 0);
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

  // Processes of the element that are connected (linked by AddBE).
  uint32_t Connected(const char* name) {
    StatBEItem* element = elements_->FindSubnode(name);
    if (element == nullptr) return 0;
    element->Lock();
    uint32_t connected = element->connected;
    element->Unlock();
    return connected;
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
};

#endif  // ZEB_TESTS_AGENT_AGENT_TEST_SUPPORT_H_
