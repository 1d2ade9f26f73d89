// Stopping a running process for a test: SIGSTOP takes effect thread by
// thread, some time after kill() returns, and a thread that runs on
// meanwhile may still act (answer a request, take a signal). StopProcess
// returns once every thread has stopped. StoppedLockHolder makes a process
// stopped while it holds a lock of the area; HungLockHolder one that runs
// on holding it, as a process that hangs; FlockHoldingChild one that holds
// an flock, running or stopped.
#ifndef ZEB_TESTKIT_STOPPED_PROCESS_H_
#define ZEB_TESTKIT_STOPPED_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "testkit/wait_until.h"

// The state letter in a stat file of /proc (R, S, T, ...); 0 when it
// cannot be read.
inline char StateIn(const std::filesystem::path& statFile) {
  std::ifstream stat(statFile);
  std::string line;
  std::getline(stat, line);
  // The state follows the command name, which is in parentheses.
  const size_t nameEnd = line.rfind(')');
  return nameEnd == std::string::npos || line.size() < nameEnd + 3 ? 0 : line[nameEnd + 2];
}

// True when every thread of process pid is in the stopped state.
inline bool AllThreadsStopped(pid_t pid) {
  std::error_code failed;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", failed);
  if (failed) return false;
  for (const auto& task : tasks) {
    if (StateIn(task.path() / "stat") != 'T') return false;
  }
  return true;
}

// Sends SIGSTOP to pid and waits until all its threads have stopped; false
// when it could not be sent or they did not stop within a minute.
inline bool StopProcess(pid_t pid) {
  if (pid <= 0 || kill(pid, SIGSTOP) != 0) return false;
  return WaitUntil([pid] { return AllThreadsStopped(pid); }, std::chrono::seconds(60));
}

// A child that takes the lock of Lock set semid as every process does
// (with undo, so that its death lets go, and counting the hold in the same
// operation; a test's set is far from the count's top) and then, when
// stop, stops holding it, or else runs on holding it until it is killed.
// Its pid once it holds the lock (and has stopped); -1 when it could not.
inline pid_t LockHolder(int semid, bool stop) {
  const pid_t holder = fork();
  if (holder == 0) {
    struct sembuf take[3] = {{0, 0, 0}, {0, 1, SEM_UNDO}, {1, 1, 0}};
    if (semop(semid, take, 3) != 0) _exit(1);
    if (stop) raise(SIGSTOP);
    for (;;) pause();
  }
  if (holder < 0) return -1;
  const auto holds = [semid, holder, stop] {
    return semctl(semid, 0, GETPID) == holder && semctl(semid, 0, GETVAL) == 1 &&
           (!stop || AllThreadsStopped(holder));
  };
  if (WaitUntil(holds, std::chrono::seconds(60))) return holder;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  return -1;
}

inline pid_t StoppedLockHolder(int semid) { return LockHolder(semid, true); }
inline pid_t HungLockHolder(int semid) { return LockHolder(semid, false); }

// A child that holds an exclusive flock on path (a folder, or a file that it
// makes when missing) as a process of ours does, blocked in a read of its
// pipe until the object goes; stopped with SIGSTOP when asked.
class FlockHoldingChild {
 public:
  FlockHoldingChild(const std::string& path, bool stopped) {
    int locked[2];
    if (pipe(locked) != 0 || pipe(hold_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(hold_[1]);
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0660);
      if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(locked[1], "l", 1) != 1) _exit(1);
      char byte;
      _exit(read(hold_[0], &byte, 1) == 0 ? 0 : 1);
    }
    char byte = 0;
    const bool held = pid_ > 0 && read(locked[0], &byte, 1) == 1;
    close(locked[0]);
    close(locked[1]);
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    ready_ = held && WaitUntil([&stat] { return StateIn(stat) == 'S'; }, std::chrono::seconds(30));
    if (stopped) ready_ = ready_ && StopProcess(pid_);
  }
  ~FlockHoldingChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    close(hold_[1]);
    close(hold_[0]);
    waitpid(pid_, nullptr, 0);
  }
  FlockHoldingChild(const FlockHoldingChild&) = delete;
  FlockHoldingChild& operator=(const FlockHoldingChild&) = delete;

  // It holds the lock (and has stopped when asked).
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int hold_[2] = {-1, -1};
  bool ready_ = false;
};

#endif  // ZEB_TESTKIT_STOPPED_PROCESS_H_
