// The audit log file's lock across real processes: a holder that outlasts
// the bound is named and costs that bound once, a holder that ends lets go
// at once, a log moved under a waiter ends the wait, and the bound itself is
// a bounded setting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "auditfile/audit_file_lock.h"
#include "testkit/stopped_process.h"
#include "testkit/temp_folder.h"
#include "tests/support/debugger_hold.h"
#include "tests/support/frozen_cgroup.h"
#include "tests/support/refused_setting_text.h"
#include "tests/support/thread_state.h"

namespace {

// The bound of this process's waits, 1 s: read before any test, and left
// out of the environment of the processes that tests start.
const int64_t kBound = [] {
  setenv("ZEBU_LOCK_WAIT", "1000", 1);
  const int64_t bound = auditLockWaitNanos();
  unsetenv("ZEBU_LOCK_WAIT");
  return bound;
}();

class FileLock : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open(log_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    close(fd_);
  }

  // A child that holds the log's lock (on an open of its own) and then
  // stops, or (go a pipe's end) lets it go and ends once it reads a byte.
  pid_t Holder(int go = -1) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      const int fd = open(log_.c_str(), O_RDWR | O_CLOEXEC);
      char byte = 0;
      if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "h", 1) != 1) _exit(1);
      if (go < 0) raise(SIGSTOP);
      if (go >= 0 && read(go, &byte, 1) != 1) _exit(1);
      _exit(0);
    }
    children_.push_back(child);
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    if (go < 0) {
      EXPECT_TRUE(WaitUntil([child] { return AllThreadsStopped(child); }, std::chrono::seconds(60)));
    }
    return child;
  }

  // Takes lock on the log, and how long it took.
  int TimedTake(AuditFileLock& lock, double* seconds, const char* path = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const int error = lock.take(fd_, AuditFileLock::kExclusive, path);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return error;
  }

  TempFolder folder_;
  std::string log_ = folder_ / "eb.log";
  int fd_ = -1;
  std::vector<pid_t> children_;
};

// A stopped holder: the first take waits the bound and names it, stopped,
// with what to do; later takes are refused at once while it holds the lock;
// once it ends (however), the lock is had at once.
TEST_F(FileLock, AStoppedHolderCostsTheBoundOncePerHold) {
  const pid_t holder = Holder();
  AuditFileLock lock;
  double seconds = 0;
  EXPECT_EQ(TimedTake(lock, &seconds), ETIMEDOUT);
  EXPECT_GE(seconds, double(kBound) / 1e9);
  EXPECT_EQ(lock.holder().named, holder);
  const std::string pid = std::to_string(holder);
  EXPECT_NE(lock.refusal().find("held by process " + pid + ", which is stopped (Ctrl-Z or SIGSTOP): continue it "
                                "with kill -CONT " + pid + ", or with fg in the shell that started it, or end it"),
            std::string::npos)
      << lock.refusal();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TimedTake(lock, &seconds), ETIMEDOUT);
    EXPECT_LT(seconds, double(kBound) / 1e9 / 2);  // refused without waiting the bound again
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  children_.clear();
  EXPECT_EQ(lock.take(fd_, AuditFileLock::kExclusive), 0);
  lock.give();
}

// Another hold is another bound: once the first holder has gone and a
// second holds the lock past the bound, the take waits again.
TEST_F(FileLock, ANewHolderIsWaitedForAgain) {
  const pid_t first = Holder();
  AuditFileLock lock;
  double seconds = 0;
  EXPECT_EQ(TimedTake(lock, &seconds), ETIMEDOUT);
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  children_.clear();
  const pid_t second = Holder();
  EXPECT_EQ(TimedTake(lock, &seconds), ETIMEDOUT);
  EXPECT_GE(seconds, double(kBound) / 1e9);
  EXPECT_EQ(lock.holder().named, second);
}

// A holder that lets go while another waits hands the lock over, and a
// shared hold keeps out only exclusive ones.
TEST_F(FileLock, AWaiterHasTheLockOnceItIsLetGo) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  Holder(go[0]);
  AuditFileLock shared;
  EXPECT_EQ(shared.take(fd_, AuditFileLock::kShared), ETIMEDOUT);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  AuditFileLock lock;
  EXPECT_EQ(lock.take(fd_, AuditFileLock::kShared), 0);
  const int other = open(log_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(shared.take(other, AuditFileLock::kShared), 0);
  EXPECT_FALSE(AuditFileLock::TryExclusive(other));
  shared.give();
  lock.give();
  EXPECT_TRUE(AuditFileLock::TryExclusive(other));
  close(other);
  close(go[0]);
  close(go[1]);
}

// A log moved or removed while a writer waits for its lock ends the wait
// before the bound: the writer opens the file now at the path. The waiter
// waits with a bound of its own, long enough for a busy machine; a failed
// check lets the holder go, which ends its wait.
TEST_F(FileLock, ALogMovedUnderAWaiterEndsTheWait) {
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "moved");
    const pid_t holder = Holder();
    AuditFileLock lock(int64_t(600) * 1'000'000'000);
    std::atomic<pid_t> waiter{0};
    int error = 0;
    struct Joined {
      std::thread thread;
      pid_t holder;
      ~Joined() {
        kill(holder, SIGKILL);
        thread.join();
      }
    } wait{std::thread([&] {
             waiter = ThisThread();
             error = lock.take(fd_, AuditFileLock::kExclusive, log_.c_str());
           }),
           holder};
    ASSERT_TRUE(WaitUntil([&] { return waiter != 0 && Napping(waiter); }, std::chrono::seconds(60)));
    ASSERT_EQ(remove ? unlink(log_.c_str()) : rename(log_.c_str(), (log_ + ".1").c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return error != 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(error, ESTALE);
    if (!remove) {
      ASSERT_EQ(rename((log_ + ".1").c_str(), log_.c_str()), 0);
    }
  }
}

// A holder that a debugger holds is continued in the debugger, not with
// kill -CONT: the refusal names the debugger's process and program.
TEST_F(FileLock, AHolderHeldByADebuggerIsNamedWithItsDebugger) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t holder = Holder(go[0]);
  DebuggerHold hold(holder);
  ASSERT_TRUE(hold.held()) << hold.error();
  AuditFileLock lock;
  double seconds = 0;
  EXPECT_EQ(TimedTake(lock, &seconds), ETIMEDOUT);
  EXPECT_EQ(lock.holder().named, holder);
  EXPECT_NE(lock.refusal().find("held by process " + std::to_string(holder) + ", which is held by the debugger "
                                "process " + std::to_string(hold.tracer()) + " (" + DebuggerHold::kName +
                                "): continue it or detach it in the debugger, or end the debugger;"),
            std::string::npos)
      << lock.refusal();
  EXPECT_EQ(lock.refusal().find("kill -CONT"), std::string::npos) << lock.refusal();
  close(go[0]);
  close(go[1]);
}

// A holder frozen with its cgroup, under either version of cgroups, is named
// at the bound with the freezer's file and how to thaw it; kill -CONT would
// not let it go, and neither would a kill -TERM until it is thawed.
TEST_F(FileLock, AFrozenHolderIsNamedWithItsFreezer) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t holder = Holder(go[0]);
  const std::string pid = std::to_string(holder);
  std::string skipped;
  int tried = 0;
  for (FrozenCgroup::Version version : {FrozenCgroup::kVersion1, FrozenCgroup::kVersion2}) {
    FrozenCgroup frozen(holder, version);
    if (!frozen.held()) {
      skipped += frozen.error() + "; ";
      continue;
    }
    ++tried;
    AuditFileLock lock;
    double seconds = 0;
    EXPECT_EQ(TimedTake(lock, &seconds), ETIMEDOUT);
    EXPECT_EQ(lock.holder().named, holder);
    EXPECT_NE(lock.refusal().find("held by process " + pid + ", which is frozen with its cgroup (" + frozen.file() +
                                  " says so; /proc/" + pid + "/cgroup names its cgroups): thaw it with echo " +
                                  frozen.thaw() + " > " + frozen.file() + ";"),
              std::string::npos)
        << lock.refusal();
    EXPECT_EQ(lock.refusal().find("kill -CONT"), std::string::npos) << lock.refusal();
  }
  close(go[0]);
  close(go[1]);
  if (tried == 0) GTEST_SKIP() << skipped;
}

// A holder that ended while a process it made by fork keeps its open file:
// the lock lives on with that file, and the refusal names the ended taker
// and the process that keeps it.
TEST_F(FileLock, AnEndedHoldersLockIsNamedWithTheProcessThatKeepsIt) {
  int kept[2];
  ASSERT_EQ(pipe(kept), 0);
  const pid_t taker = fork();
  if (taker == 0) {
    const int fd = open(log_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    const pid_t keeper = fork();
    if (keeper == 0) {
      for (;;) pause();
    }
    _exit(write(kept[1], &keeper, sizeof keeper) == ssize_t(sizeof keeper) ? 0 : 1);
  }
  close(kept[1]);
  pid_t keeper = 0;
  ASSERT_EQ(read(kept[0], &keeper, sizeof keeper), ssize_t(sizeof keeper));
  close(kept[0]);
  struct Reaper {
    pid_t pid;
    ~Reaper() { kill(pid, SIGKILL); }
  } reaper{keeper};
  int status = 0;
  ASSERT_EQ(waitpid(taker, &status, 0), taker);
  AuditFileLock lock;
  double seconds = 0;
  EXPECT_EQ(TimedTake(lock, &seconds), ETIMEDOUT);
  EXPECT_NE(lock.refusal().find("held by process " + std::to_string(taker) +
                                ", which has ended: its open file, and with it the lock, lives on in process " +
                                std::to_string(keeper) + ", made by it; end it"),
            std::string::npos)
      << lock.refusal();
}

// ZEBU_LOCK_WAIT is read with the agents' reader of bounded settings: a
// whole number of milliseconds from 0 to 3,600,000 (-1: the most); any other
// value, an empty one, one that is no number or has a unit takes the
// default of 10 s, and the warning names the value, the bounds and the
// default used.
TEST(LockWait, ZebuLockWaitIsABoundedSettingAndARefusedValueIsSaid) {
  const struct {
    const char* text;
    int64_t millis;
    bool refused;
  } cases[] = {
      {nullptr, 10'000, false}, {"400", 400, false},        {"0", 0, false},
      {"3600000", 3'600'000, false}, {"-1", 3'600'000, false}, {"3600001", 10'000, true},
      {"-5", 10'000, true},     {"abc", 10'000, true},      {"", 10'000, true},
      {"3000ms", 10'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(not set)");
    const AuditLockWait wait = auditReadLockWait(c.text);
    EXPECT_EQ(wait.nanos, c.millis * 1'000'000);
    EXPECT_EQ(wait.refused,
              c.refused ? "Warning: " + RefusedSettingWarning(*FindSetting("ZEBU_LOCK_WAIT"), c.text) : "");
  }
}

}  // namespace
