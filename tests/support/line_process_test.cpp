// The guard on the answers of a driven process: an answer is waited for as
// long as the test's group of cases may run (its time-out less a tenth),
// whatever that bound is, and a process that keeps the test waiting longer
// fails it by name.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/line_process.h"

namespace {

// A shell that echoes each line it reads after seconds.
std::vector<std::string> SlowEcho(int seconds) {
  return {"/bin/sh", "-c",
          "while read line; do sleep " + std::to_string(seconds) + "; echo \"$line\"; done"};
}

// Sets the group's bound for the test's span.
class GroupBoundOf {
 public:
  explicit GroupBoundOf(const char* seconds) { setenv("ZEB_TEST_TIMEOUT", seconds, 1); }
  ~GroupBoundOf() { unsetenv("ZEB_TEST_TIMEOUT"); }
};

TEST(ReplyGuard, AnAnswerIsWaitedForWithinTheGroupsBoundAndNoLonger) {
  const struct {
    const char* bound;
    int answerAfter;
    bool takenForHung;
  } cases[] = {
      {"10", 1, false},  // within 9 s
      {"10", 20, true},  // past them: the process is named
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("bound ") + c.bound + " s, answer after " +
                 std::to_string(c.answerAfter) + " s");
    GroupBoundOf bound(c.bound);
    LineProcess echo(SlowEcho(c.answerAfter), ChildEnvironment({}), "/dev/null");
    if (c.takenForHung) {
      std::string reply = "unset";
      EXPECT_NONFATAL_FAILURE(reply = echo.Call("hello"), "no output for 9 s from /bin/sh");
      EXPECT_EQ(reply, "");
      echo.Kill();
    } else {
      EXPECT_EQ(echo.Call("hello"), "hello");
    }
  }
}

TEST(ReplyGuard, TheDefaultBoundIsTheTimeOutOfATestGroup) {
  for (const char* unusable : {"", "abc", "0", "-30", "20s"}) {
    GroupBoundOf bound(unusable);
    EXPECT_EQ(ReplyLimit(), std::chrono::seconds(270)) << unusable;
  }
  GroupBoundOf bound("900");
  EXPECT_EQ(ReplyLimit(), std::chrono::seconds(810));
}

}  // namespace
