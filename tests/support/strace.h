// strace for tests that count a program's system calls: where it is, and
// whether it may trace a child here (a container may forbid tracing).
#ifndef ZEB_TESTS_SUPPORT_STRACE_H_
#define ZEB_TESTS_SUPPORT_STRACE_H_

#include <unistd.h>

#include <cstdlib>
#include <string>

inline constexpr char kStrace[] = "/usr/bin/strace";

inline bool StraceTraces() {
  static const bool traces =
      access(kStrace, X_OK) == 0 &&
      system((std::string(kStrace) + " -qq -o /dev/null /bin/true >/dev/null 2>&1").c_str()) == 0;
  return traces;
}

#endif  // ZEB_TESTS_SUPPORT_STRACE_H_
