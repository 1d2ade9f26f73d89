// Threads of this process seen from outside: whether one is asleep (blocked
// in a wait) or has ended, so that a test waits for that state and not for a
// length of time.
#ifndef ZEB_TESTS_SUPPORT_THREAD_STATE_H_
#define ZEB_TESTS_SUPPORT_THREAD_STATE_H_

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "testkit/wait_until.h"

// The calling thread's id.
inline pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The state of thread tid of this process: 'R' running, 'S' or 'D' asleep,
// 0 once it has ended.
inline char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return 0;
  const char state = text[paren + 2];
  return state == 'Z' || state == 'X' ? 0 : state;
}

inline bool Asleep(pid_t tid) {
  const char state = ThreadState(tid);
  return state == 'S' || state == 'D';
}

// Whether thread tid (of any process; a process's id names its first thread)
// sleeps in a nap (clock_nanosleep), as a wait for what another process
// holds does between its looks.
inline bool Napping(pid_t tid) {
  std::ifstream call("/proc/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return call >> number && number == SYS_clock_nanosleep;
}

// Waits until thread tid is asleep or has ended: false after a minute.
inline bool WaitUntilAsleepOrEnded(pid_t tid) {
  return WaitUntil([tid] { return ThreadState(tid) == 0 || Asleep(tid); }, std::chrono::seconds(60));
}

#endif  // ZEB_TESTS_SUPPORT_THREAD_STATE_H_
