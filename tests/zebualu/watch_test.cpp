// A TRANSFER that watches a queue, and STOP across instances: short runs
// elsewhere do not end it, STOP does within one wait slice, a stale STOP
// does not stop the next run, and nothing of the signal is left behind.
#include <string>
#include <vector>

#include "tests/zebualu/zebualu_fixture.h"

namespace zebutest {
namespace {

class WatchTest : public ZebualuTest {
 protected:
  void SetUp() override {
    ZebualuTest::SetUp();
    // A wait slice of a minute lasts 60 ms.
    settings_["WYD_TIME_SCALE"] = "1000";
    WriteBytes(Path("short.log"), Concat({auditfix::Render(Numbered(1))}));
  }

  std::vector<Bytes> Records(int from, int count) {
    std::vector<Bytes> records;
    for (int n = from; n < from + count; ++n) records.push_back(auditfix::Render(Numbered(n, n % 2 == 1)));
    return records;
  }

  size_t Archived() {
    const std::string unit = logRoot_ + "archive/ZEBU0000.LOG";
    if (access(unit.c_str(), F_OK) != 0) return 0;
    return Split(FileBytes(unit)).size();
  }
};

TEST_F(WatchTest, AWatchingTransferOutlivesShortRunsUntilStop) {
  PutRecords("WATCHED", Records(1, 2));
  pid_t watcher = Start("TRANSFER PQUEUE(WATCHED) FILE(archive) WAIT(-1) COUNT\n");
  ASSERT_TRUE(WaitUntil([&] { return Archived() == 2; }, std::chrono::seconds(30))) << OutputSoFar(watcher);

  std::string out = RunOk("PRINT PFILE(short.log) COUNT\n");
  EXPECT_TRUE(Contains(out, "PRINT record count: 1."));
  PutRecords("WATCHED", Records(3, 3));
  ASSERT_TRUE(WaitUntil([&] { return Archived() == 5; }, std::chrono::seconds(30))) << OutputSoFar(watcher);
  EXPECT_EQ(QueueRecords("WATCHED").size(), 0u);

  Result stop = Run("STOP\n");
  EXPECT_EQ(stop.exit, 8);
  Result result = Finish(watcher);
  EXPECT_EQ(result.exit, 0) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Contains(result.out, "\nTRANSFER will watch (WATCHED) indefinitely.\n"));
  EXPECT_TRUE(Contains(result.out, "\nTRANSFER acknowledging STOP request.\n")) << result.out;
  EXPECT_EQ(Archived(), 5u);
}

// A watching TRANSFER holds its destination's writers' lock for as long as
// it runs: an append into that log from another run waits for it only up to
// the bound, and is then refused naming the log and the watcher, whose
// records all stay where they were.
TEST_F(WatchTest, AnAppendIntoAWatchedLogIsRefusedAtTheBoundNamingTheWatcher) {
  PutRecords("WATCHED", Records(1, 2));
  pid_t watcher = Start("TRANSFER PQUEUE(WATCHED) FILE(archive) WAIT(-1) COUNT\n");
  ASSERT_TRUE(WaitUntil([&] { return Archived() == 2; }, std::chrono::seconds(30))) << OutputSoFar(watcher);
  PutRecords("OTHER", Records(3, 1));
  Options bounded;
  bounded.settings = {{"ZEBU_LOCK_WAIT", "300"}};
  const Result copied = Run("COPY PQUEUE(OTHER) FILE(archive) APPEND\n", bounded);
  EXPECT_EQ(copied.exit, 8) << copied.out;
  EXPECT_TRUE(Contains(copied.out, "ZEBU2033 I/O error: (module Open) (the log's writers' lock is held by process " +
                                       std::to_string(watcher) + ", which is not letting it go: end it if it hangs; a "
                                       "TRANSFER that watches the log keeps it while it runs: run the command once "
                                       "that has ended) (" +
                                       logRoot_ + "archive)"))
      << copied.out;
  EXPECT_EQ(QueueRecords("OTHER").size(), 1u);

  EXPECT_EQ(Run("STOP\n").exit, 8);
  const Result watched = Finish(watcher);
  EXPECT_EQ(watched.exit, 0) << watched.out;
  EXPECT_EQ(Archived(), 2u);
}

TEST_F(WatchTest, AWatchEndsAfterItsIdleTime) {
  PutRecords("IDLE", Records(1, 1));
  std::string out = RunOk("TRANSFER PQUEUE(IDLE) FILE(archive) WAIT(90) COUNT\n");
  EXPECT_TRUE(Contains(out, "\nTRANSFER will watch (IDLE) for:\n"
                            "   days(000) hours(00) minutes(01) seconds(30).\n\n"))
      << out;
  EXPECT_TRUE(Contains(out, "TRANSFER record count: 1."));
  EXPECT_TRUE(Contains(out, "\nTRANSFER is ending watch on (IDLE).\n"));
  EXPECT_EQ(Archived(), 1u);
}

TEST_F(WatchTest, AWaitInHoursMinutesAndSeconds) {
  ASSERT_EQ(Admin({"queue", "create", "EMPTY"}), 0);
  Options fast;
  fast.settings = {{"WYD_TIME_SCALE", "100000"}};
  std::string out = RunOk("TRANSFER PQUEUE(EMPTY) FILE(archive) WAIT(01:02:03)\n", fast);
  EXPECT_TRUE(Contains(out, "   days(000) hours(01) minutes(02) seconds(03).\n")) << out;
  EXPECT_TRUE(Contains(out, "\nTRANSFER is ending watch on (EMPTY).\n"));
}

TEST_F(WatchTest, AStaleStopDoesNotStopTheNextRun) {
  // A run that raised STOP and was killed leaves the set with STOP raised
  // and no instance counted.
  Options killed;
  killed.program = ZEBUALU_STEPPED_PATH;
  killed.args = {"-i"};
  killed.settings = {{"ZEBU_TEST_KILL_STEP", "copy:record"}};
  Result result = Run("COPY PFILE(short.log) PFILE(copy.log)\nSTOP\n", killed);
  ASSERT_EQ(result.exit, 128 + SIGKILL) << result.out;

  PutRecords("NEXT", Records(1, 3));
  std::string out = RunOk("TRANSFER PQUEUE(NEXT) FILE(archive) WAIT(5) COUNT\n");
  EXPECT_FALSE(Contains(out, "acknowledging STOP")) << out;
  EXPECT_TRUE(Contains(out, "TRANSFER record count: 3.")) << out;
}

}  // namespace
}  // namespace zebutest
