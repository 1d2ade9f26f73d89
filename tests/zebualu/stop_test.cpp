// The STOP signal between instances: real processes joining one System V
// set through a key file of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/temp_folder.h"
#include "utility/zebu_stop.h"

namespace {

constexpr int kProject = 0xc8;

// A member process: runs body in a child that has joined the set, and
// reports through a pipe.
class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyFile_ = folder_ / "stop.sem";
    setenv("ZEBU_STOP_KEYFILE", keyFile_.c_str(), 1);
    setenv("ZEBU_STOP_PROJECT", std::to_string(kProject).c_str(), 1);
  }
  void TearDown() override {
    key_t key = ftok(keyFile_.c_str(), kProject);
    if (key != -1) {
      int set = semget(key, 0, 0);
      EXPECT_LT(set, 0) << "a semaphore set was left";
      if (set >= 0) semctl(set, 0, IPC_RMID);
    }
    unsetenv("ZEBU_STOP_KEYFILE");
    unsetenv("ZEBU_STOP_PROJECT");
  }

  // Starts a member that joins and then runs commands from a pipe: 'r'
  // raises STOP, 's' answers whether STOP is seen ('1'/'0'), 'l' leaves and
  // ends. Its answers come back on the other pipe.
  struct Member {
    pid_t pid;
    int to;
    int from;
  };
  Member Start() {
    int down[2], up[2];
    EXPECT_EQ(pipe(down), 0);
    EXPECT_EQ(pipe(up), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(down[1]);
      close(up[0]);
      uniqueKey();
      char joined = joinStopSet() ? 'j' : 'x';
      if (write(up[1], &joined, 1) != 1) _exit(2);
      char command;
      while (read(down[0], &command, 1) == 1) {
        char answer = '.';
        if (command == 'r') answer = setEvent(ZEBU_EVENT_STOP) ? 'r' : 'x';
        if (command == 's') answer = stopRequested() ? '1' : '0';
        if (command == 'l') leaveStopSet();
        if (write(up[1], &answer, 1) != 1 || command == 'l') _exit(0);
      }
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    Member member{pid, down[1], up[0]};
    EXPECT_EQ(Read(member), 'j');
    return member;
  }
  static char Read(const Member& member) {
    char answer = 0;
    EXPECT_EQ(read(member.from, &answer, 1), 1);
    return answer;
  }
  static char Ask(const Member& member, char command) {
    EXPECT_EQ(write(member.to, &command, 1), 1);
    return Read(member);
  }
  static void Leave(Member member) {
    EXPECT_EQ(Ask(member, 'l'), '.');
    Reap(member);
  }
  static void Kill(Member member) {
    kill(member.pid, SIGKILL);
    Reap(member);
  }
  static void Reap(const Member& member) {
    waitpid(member.pid, nullptr, 0);
    close(member.to);
    close(member.from);
  }

  bool SetExists() const {
    key_t key = ftok(keyFile_.c_str(), kProject);
    return key != -1 && semget(key, 0, 0) >= 0;
  }
  bool KeyFileExists() const { return access(keyFile_.c_str(), F_OK) == 0; }

  TempFolder folder_;
  std::string keyFile_;
};

TEST_F(StopTest, KeyFileHoldsPidAndTheKeyOfFtok) {
  const key_t key = uniqueKey();
  EXPECT_EQ(key, ftok(keyFile_.c_str(), kProject));
  EXPECT_EQ(key, g_key);
  char expected[64];
  snprintf(expected, sizeof expected, "%d:%x\n", static_cast<int>(getpid()), static_cast<unsigned>(key));
  EXPECT_EQ(ReadFile(keyFile_), expected);
  struct stat st;
  ASSERT_EQ(stat(keyFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  removeKey();
  EXPECT_FALSE(KeyFileExists());
}

TEST_F(StopTest, LinkOrForeignFileAtTheKeyPathIsNotWritten) {
  const std::string target = folder_ / "target";
  WriteFile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), keyFile_.c_str()), 0);
  EXPECT_EQ(uniqueKey(), -1);
  EXPECT_EQ(ReadFile(target), "keep");
  removeKey();  // not ours: stays
  EXPECT_EQ(access(keyFile_.c_str(), F_OK), 0);
  unlink(keyFile_.c_str());
  ASSERT_EQ(mkfifo(keyFile_.c_str(), 0600), 0);  // no hang on a FIFO
  EXPECT_EQ(uniqueKey(), -1);
  unlink(keyFile_.c_str());
}

TEST_F(StopTest, EndOfOneInstanceNeverStopsAnotherAndTheLastCleansUp) {
  Member watcher = Start();
  Member shortRun = Start();
  Leave(shortRun);
  EXPECT_EQ(Ask(watcher, 's'), '0') << "a short run's end stopped the watcher";
  EXPECT_TRUE(SetExists());
  EXPECT_TRUE(KeyFileExists());

  Member stopper = Start();
  EXPECT_EQ(Ask(stopper, 'r'), 'r');
  Leave(stopper);
  EXPECT_EQ(Ask(watcher, 's'), '1');
  Leave(watcher);
  EXPECT_FALSE(SetExists());
  EXPECT_FALSE(KeyFileExists());
}

TEST_F(StopTest, StaleStopOfAKilledInstanceIsClearedByTheNextRun) {
  Member killed = Start();
  EXPECT_EQ(Ask(killed, 'r'), 'r');
  Kill(killed);
  EXPECT_TRUE(SetExists());  // nobody was left to remove it

  Member next = Start();
  EXPECT_EQ(Ask(next, 's'), '0');
  Leave(next);
  EXPECT_FALSE(SetExists());
  EXPECT_FALSE(KeyFileExists());
}

TEST_F(StopTest, StopRaisedWhileAnotherRunsStaysForLaterJoiners) {
  Member running = Start();
  Member stopper = Start();
  EXPECT_EQ(Ask(stopper, 'r'), 'r');
  Kill(stopper);  // its count goes with it, its STOP stays
  Member late = Start();
  EXPECT_EQ(Ask(late, 's'), '1');
  Leave(late);
  Leave(running);
  EXPECT_FALSE(SetExists());
}

// processes runs that each join and leave rounds times; true when all
// of them could join every time.
bool Churn(int processes, int rounds) {
  std::vector<pid_t> runs;
  for (int i = 0; i < processes; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int round = 0; round < rounds; ++round) {
        uniqueKey();
        if (!joinStopSet()) _exit(1);
        leaveStopSet();
      }
      _exit(0);
    }
    runs.push_back(pid);
  }
  bool all = true;
  for (pid_t pid : runs) {
    int status = 0;
    waitpid(pid, &status, 0);
    all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return all;
}

TEST_F(StopTest, ManyRunsJoiningAndLeavingLeaveNothingAndNeverStopTheWatcher) {
  Member watcher = Start();
  EXPECT_TRUE(Churn(8, 25));
  EXPECT_EQ(Ask(watcher, 's'), '0');
  Leave(watcher);
  EXPECT_FALSE(SetExists());
  EXPECT_FALSE(KeyFileExists());

  // Without a watcher the last one out removes the set every time.
  EXPECT_TRUE(Churn(6, 25));
  EXPECT_FALSE(SetExists());
  EXPECT_FALSE(KeyFileExists());
}

}  // namespace
