// The operator log: queue before the framework log is usable, replay order,
// cut texts, the bounded queue and what is left at the end. Each scenario
// runs in a child process, since zebLogOk cannot be undone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base/zeb_log.h"
#include "tests/foundation/test_support.h"

namespace {

using Lines = std::vector<std::string>;

TEST(OperatorLog, QueuedMessagesReachTheLogInOrderBeforeLaterOnes) {
  TempLogFolder folder;
  // RunInChild returns what the child wrote to standard error; the log file is read afterwards in
  // the parent.
  std::string err = RunInChild([] {
    zebLog(0, "first", "d1");
    zebLog(1, "second", "d2");
    zebLog(0, "third", "d3");
    // Leaving here skips the fourth message, so the comparison of the log lines fails as well.
    if (access(QNUVO_log_file().c_str(), F_OK) == 0) exit(3);  // nothing written yet
    zebLogOk();
    zebLog(1, "fourth", "d4");
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(folder.LogLines(), (Lines{"ZEBYDINF first d1", "ZEBYDERR second d2",
                                      "ZEBYDINF third d3", "ZEBYDERR fourth d4"}));
}

TEST(OperatorLog, QueuedTextsAreCutTo999Characters) {
  TempLogFolder folder;
  std::string err = RunInChild([] {
    // The two texts are cut separately, 1200 and 1100 characters to 999 each, so the queued line
    // still holds both.
    zebLog(0, std::string(1200, 't').c_str(), std::string(1100, 'd').c_str());
    zebLogOk();
    zebLog(0, std::string(1200, 'u').c_str(), "");  // direct: not cut
  });
  EXPECT_EQ(err, "");
  Lines lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ZEBYDINF " + std::string(999, 't') + " " + std::string(999, 'd'));
  // With an empty second text the line ends right after the first, without a trailing blank.
  EXPECT_EQ(lines[1], "ZEBYDINF " + std::string(1200, 'u'));
}

TEST(OperatorLog, MessageIdsFollowTheProgram) {
  TempLogFolder folder;
  std::string err = RunInChild([] {
    // Type 1 takes its id from LogError and type 0 from LogInfo. Both are set in the child, so the
    // other tests keep their ids.
    LogError = "ZEBYTERR";
    LogInfo = "ZEBYTINF";
    zebLogOk();
    zebLog(1, "e", "x");
    zebLog(0, "i", "y");
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(folder.LogLines(), (Lines{"ZEBYTERR e x", "ZEBYTINF i y"}));
}

TEST(OperatorLog, MessagesStillQueuedAtTheEndGoToStandardError) {
  TempLogFolder folder;
  // Without zebLogOk the queue is written out when the child ends, in order and with the usual
  // ids, and the log gets no line.
  std::string err = RunInChild([] {
    zebLog(1, "lost?", "no");
    zebLog(0, "kept", "too");
  });
  EXPECT_EQ(err, "ZEBYDERR lost? no\nZEBYDINF kept too\n");
  EXPECT_EQ(folder.LogLines(), Lines{});
}

TEST(OperatorLog, AFullQueueSendsFurtherMessagesToStandardError) {
  TempLogFolder folder;
  std::string err = RunInChild([] {
    // Two more than the queue holds: the earliest messages keep their places and the last two are
    // turned away.
    for (unsigned i = 0; i < ZEB_LOG_QUEUE_MAX + 2; ++i)
      zebLog(0, ('m' + std::to_string(i)).c_str(), "");
    zebLogOk();
  });
  std::string overflow = "ZEBYDINF m" + std::to_string(ZEB_LOG_QUEUE_MAX) + "\n" +
                         "ZEBYDINF m" + std::to_string(ZEB_LOG_QUEUE_MAX + 1) + "\n";
  EXPECT_EQ(err, overflow);
  Lines lines = folder.LogLines();
  // An ASSERT, because front and back below need a line to exist.
  ASSERT_EQ(lines.size(), ZEB_LOG_QUEUE_MAX);
  EXPECT_EQ(lines.front(), "ZEBYDINF m0");
  EXPECT_EQ(lines.back(), "ZEBYDINF m" + std::to_string(ZEB_LOG_QUEUE_MAX - 1));
}

TEST(OperatorLog, AMessageTheLogRefusesGoesToStandardError) {
  TempLogFolder folder;
  std::string err = RunInChild([] {
    // Set in the child only, so the parent's log path stays as it was. The folder does not exist,
    // so the log file cannot be created there.
    setenv("QNUVO_LOG_PATH", "/nonexistent/folder", 1);
    zebLogOk();
    zebLog(1, "refused", "here");
  });
  EXPECT_EQ(err, "ZEBYDERR refused here\n");
}

}  // namespace
