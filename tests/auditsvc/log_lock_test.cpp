// The lock file of a primary log across real processes: a holder that is
// killed hands the next one the news, the content outlives no machine stop,
// and the file is made safely.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "auditsvc/audit_log_lock.h"
#include "tests/support/thread_state.h"
#include "testkit/temp_folder.h"

namespace {

// The bound of this process's waits, 2 s: read before any test, and left
// out of the environment of the processes that tests start.
const int64_t kBound = [] {
  setenv("ZEBU_LOCK_WAIT", "2000", 1);
  const int64_t bound = auditLockWaitNanos();
  unsetenv("ZEBU_LOCK_WAIT");
  return bound;
}();

// A child that holds the lock of the log (its own open of the lock file)
// until it reads a byte on go, then lets it go and ends: its pid once it
// holds the lock, -1 when it could not take it.
pid_t HolderUntil(const std::string& log, int logFd, int go) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    AuditLogLock own;
    if (!own.open(log, logFd, false)) _exit(1);
    char byte = 0;
    {
      AuditLogLock::Hold hold(own);
      if (!hold.held() || write(ready[1], "h", 1) != 1 || read(go, &byte, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  const bool held = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  return held ? child : -1;
}

class LogLock : public ::testing::Test {
 protected:
  void SetUp() override {
    logFd_ = open(log_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    ASSERT_GE(logFd_, 0);
  }
  void TearDown() override { close(logFd_); }

  TempFolder folder_;
  std::string log_ = folder_ / "eb.log";
  int logFd_ = -1;
};

// A child takes the lock and is killed holding it: the next holder learns
// that its holder died, the one after not, and whoever the next holder is,
// what the dead one left is marked unknown for every appender: a new
// generation, no known end.
TEST_F(LogLock, AHolderKilledWithTheLockHandsItOnWithTheNews) {
  AuditLogLock lock;
  ASSERT_TRUE(lock.open(log_, logFd_, true));
  lock.shared()->appended(1, 2, 300);
  const uint64_t generation = lock.shared()->generation;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    AuditLogLock own;
    if (!own.open(log_, logFd_, false)) _exit(1);
    AuditLogLock::Hold hold(own);
    if (write(ready[1], "h", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  {
    AuditLogLock::Hold hold(lock);
    ASSERT_TRUE(hold.held()) << hold.error();
    EXPECT_TRUE(hold.ownerDied());
    EXPECT_GT(lock.shared()->generation, generation);
    EXPECT_FALSE(lock.shared()->describes(1, 2));
  }
  AuditLogLock::Hold again(lock);
  ASSERT_TRUE(again.held());
  EXPECT_FALSE(again.ownerDied());
}

// A holder that keeps the lock past the bound costs a user the bound once:
// while the same holder keeps it, the user's next try is refused without a
// wait (its thread never sleeps); once another holds it, the user waits
// again, and has it when that one lets go.
TEST_F(LogLock, AUserRefusedAtTheBoundWaitsAgainOnlyForAnotherHolder) {
  ASSERT_EQ(kBound, 2'000'000'000);
  AuditLogLock lock;
  ASSERT_TRUE(lock.open(log_, logFd_, true));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t first = HolderUntil(log_, logFd_, go[0]);
  ASSERT_GT(first, 0);
  EXPECT_EQ(AuditLogLock::Hold(lock).error(), ETIMEDOUT);
  EXPECT_EQ(lock.refusedBy(), first);

  // Takes the lock on a thread of its own; once that thread sleeps or has
  // ended, whether it sleeps.
  auto sleepsTaking = [&lock](int* error, std::thread* taking) {
    std::atomic<pid_t> tid{0};
    *taking = std::thread([&lock, &tid, error] {
      tid = ThisThread();
      *error = AuditLogLock::Hold(lock).error();
    });
    return WaitUntil([&] { return tid != 0; }, std::chrono::seconds(60)) && WaitUntilAsleepOrEnded(tid) &&
           ThreadState(tid) != 0;
  };
  int error = -1;
  std::thread taking;
  EXPECT_FALSE(sleepsTaking(&error, &taking));
  taking.join();
  EXPECT_EQ(error, ETIMEDOUT);

  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  const pid_t second = HolderUntil(log_, logFd_, go[0]);
  ASSERT_GT(second, 0);
  EXPECT_TRUE(sleepsTaking(&error, &taking));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  taking.join();
  EXPECT_EQ(error, 0);
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_EQ(status, 0);
  for (int fd : go) close(fd);
}

// A waiter looks at the lock file between short waits: one cut short
// (inside its mutex, which no release then wakes), removed or replaced while
// the waiter waits for a holder that keeps the lock ends the wait with
// ESTALE, so that the waiter opens the lock file again, as soon as a
// release would have ended it: not at the bound.
TEST_F(LogLock, AWaiterLearnsOfACutOrReplacedLockFileAsOfARelease) {
  const std::string lockPath = AuditLogLock::pathOf(log_);
  const struct {
    const char* name;
    std::function<int()> change;
  } cases[] = {
      {"cut to 40 bytes", [&] { return truncate(lockPath.c_str(), 40); }},
      {"removed", [&] { return unlink(lockPath.c_str()); }},
      {"replaced by a rename", [&] {
         WriteFile(lockPath + ".new", "");
         return rename((lockPath + ".new").c_str(), lockPath.c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(lockPath.c_str());
    AuditLogLock lock;
    ASSERT_TRUE(lock.open(log_, logFd_, true));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t holder = HolderUntil(log_, logFd_, go[0]);
    ASSERT_GT(holder, 0);
    std::atomic<pid_t> tid{0};
    int error = -1;
    std::thread waiting([&] {
      tid = ThisThread();
      error = AuditLogLock::Hold(lock).error();
    });
    EXPECT_TRUE(WaitUntil([&] { return tid != 0 && Asleep(tid); }, std::chrono::seconds(60)));
    ASSERT_EQ(c.change(), 0);
    waiting.join();
    EXPECT_EQ(error, ESTALE);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    for (int fd : go) close(fd);
  }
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
    EXPECT_EQ(wait.refused, c.refused ? "Warning: ZEBU_LOCK_WAIT=" + std::string(c.text) +
                                            " is outside its bounds 0 to 3600000: the default 10000 is used instead"
                                      : "");
  }
}

// A log without a lock file is ordered by the OFD lock on the log: a user
// waits for another open file's hold of it up to the bound, then is refused
// (ETIMEDOUT, the holder not known) while that hold lasts; once it is let
// go, the user has it.
TEST_F(LogLock, TheOfdLockOfALogWithoutLockFileIsWaitedForUpToTheBound) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(log_.c_str(), O_RDWR | O_CLOEXEC);
    AuditAppendLock hold(fd);
    char byte = 0;
    _exit(hold.held() && write(ready[1], "h", 1) == 1 && read(go[0], &byte, 1) == 1 ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const AuditLogLock none;
  EXPECT_EQ(AuditAppendHold(none, logFd_).error(), ETIMEDOUT);
  EXPECT_EQ(none.refusedBy(), 0);
  EXPECT_EQ(AuditAppendHold(none, logFd_).error(), ETIMEDOUT);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(AuditAppendHold(none, logFd_).held());
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// The state lives while somebody has the file open. A file that nobody
// has open, left with its mutex locked (the machine stopped while the lock
// was held), is made anew by the next one to open it.
TEST_F(LogLock, TheStateLivesWithItsUsersAndALockedFileOfNobodyIsMadeAnew) {
  const std::string lockPath = AuditLogLock::pathOf(log_);
  std::string stale;
  uint64_t generation = 0;
  {
    AuditLogLock first, second;
    ASSERT_TRUE(first.open(log_, logFd_, true));
    first.shared()->appended(1, 2, 300);
    ASSERT_TRUE(second.open(log_, logFd_, true));
    EXPECT_TRUE(second.shared()->describes(1, 2));
    EXPECT_EQ(second.shared()->end, 300u);
    AuditLogLock::Hold hold(second);
    ASSERT_TRUE(hold.held());
    stale = ReadFile(lockPath);
    generation = second.shared()->generation;
  }
  ASSERT_EQ(stale.size(), sizeof(AuditLockShared));
  WriteFile(lockPath, stale);

  AuditLogLock next;
  ASSERT_TRUE(next.open(log_, logFd_, false));
  EXPECT_FALSE(next.shared()->describes(1, 2));
  EXPECT_GT(next.shared()->generation, generation);
  AuditLogLock::Hold hold(next);
  ASSERT_TRUE(hold.held()) << hold.error();
  EXPECT_FALSE(hold.ownerDied());
}

// Every path to the log finds one lock file: beside the file that a
// symbolic link names.
TEST_F(LogLock, ALinkToTheLogFindsTheLogsOwnLockFile) {
  const std::string link = folder_ / "link.log";
  ASSERT_EQ(symlink(log_.c_str(), link.c_str()), 0);
  AuditLogLock direct, linked;
  ASSERT_TRUE(direct.open(log_, logFd_, true));
  ASSERT_TRUE(linked.open(link, logFd_, true));
  EXPECT_EQ(linked.path(), direct.path());
  direct.shared()->appended(1, 2, 300);
  EXPECT_TRUE(linked.shared()->describes(1, 2));
  EXPECT_NE(access((link + ".zebulock").c_str(), F_OK), 0);
}

// Made with the log's mode whatever the umask, never through a link, only
// where asked to make it.
TEST_F(LogLock, TheFileIsMadeWithTheLogsModeAndNeverThroughALink) {
  const std::string lockPath = AuditLogLock::pathOf(log_);
  AuditLogLock lock;
  EXPECT_FALSE(lock.open(log_, logFd_, false));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(fchmod(logFd_, 0640), 0);
  const mode_t mask = umask(077);
  EXPECT_TRUE(lock.open(log_, logFd_, true));
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(lockPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  lock.close();

  ASSERT_EQ(unlink(lockPath.c_str()), 0);
  const std::string target = folder_ / "elsewhere";
  ASSERT_EQ(symlink(target.c_str(), lockPath.c_str()), 0);
  EXPECT_FALSE(lock.open(log_, logFd_, true));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
}

// Made by root for a log of another owner and group, the lock file is
// theirs; its mode lets every class of user that may write the log read
// and write it, whatever the umask.
TEST_F(LogLock, TheFileTakesTheLogsOwnerGroupAndAModeForEveryWriter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the log away";
  const std::string lockPath = AuditLogLock::pathOf(log_);
  ASSERT_EQ(fchown(logFd_, 4242, 4343), 0);
  const struct {
    mode_t log, lock;
  } modes[] = {{0660, 0660}, {0620, 0660}, {0640, 0640}, {0602, 0606}, {0600, 0600}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.log);
    ASSERT_EQ(fchmod(logFd_, m.log), 0);
    AuditLogLock lock;
    const mode_t mask = umask(077);
    ASSERT_TRUE(lock.open(log_, logFd_, true));
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, m.lock);
    lock.close();
    ASSERT_EQ(unlink(lockPath.c_str()), 0);
  }
}

}  // namespace
