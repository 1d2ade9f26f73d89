// Error reports: their log text, trace and the table of result codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_loss_file.h"
#include "foundation/base/zeb_loss_log.h"
#include "testkit/temp_folder.h"
#include "tests/foundation/test_support.h"

namespace {

class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { zebLogOk(); }
  TempLogFolder folder;
};

TEST_F(ErrorTest, ReportIsLoggedAsAnError) {
  zebError(nullptr, 10080, 100, 0, 0, 2, 134, "Anchor::Create", "1.1", "anchor.cpp",
           "ZEBRC_FAILED_ALLOCATION");
  EXPECT_EQ(folder.LogLines(),
            std::vector<std::string>{
                "ZEBYDERR Reason(0) RetCode(10080) Detail(ZEBRC_FAILED_ALLOCATION) anchor.cpp 134"});
}

TEST_F(ErrorTest, WarningIsLoggedWithTheErrorId) {
  zebError(nullptr, 10079, 100, 22, 0, ZEB_SEVERITY_WARNING, 7, "f", "v", "config.cpp",
           "ZEBRC_FAILED_CONFIG");
  EXPECT_EQ(folder.LogLines(),
            std::vector<std::string>{
                "ZEBYDERR Reason(22) RetCode(10079) Detail(ZEBRC_FAILED_CONFIG) config.cpp 7"});
}

TEST_F(ErrorTest, MacroNamesTheCodeAndTheCallSite) {
  int line = __LINE__ + 1;
  ZEB_ERROR("Test::Macro", ZEBRC_FAILED_THREAD, 5, ZEB_SEVERITY_ERROR);
  EXPECT_EQ(folder.LogLines(),
            std::vector<std::string>{"ZEBYDERR Reason(5) RetCode(10029) Detail(ZEBRC_FAILED_THREAD) "
                                     "error_test.cpp " + std::to_string(line)});
}

TEST_F(ErrorTest, ReportIsTracedAtTheFlowLevel) {
  TraceCapture trace("ZEB.error");
  zebError(nullptr, 10071, 100, 0, 0, 2, 88, "GenericItem::RemoveFromList", "03.01.00",
           "zeb_list.cpp", "ZEBRC_FAILED_NOTONLIST");
  EXPECT_TRUE(trace.Has(
      "!!! - Module(zeb_list.cpp) Line(88) Function(GenericItem::RemoveFromList) Version(03.01.00)"));
  EXPECT_TRUE(trace.Has("!!! - ErrorType(2) OpType(100) Pos(0), Reason(0) RetCode(10071)"));
  EXPECT_TRUE(trace.Has("!!! - Detail(ZEBRC_FAILED_NOTONLIST)"));
}

// A helper that reports for its callers names the caller's place.
void ReportFor(ZebSourcePlace where) {
  ZEB_ERROR_AT(where, "Test::Helper", ZEBRC_FAILED_LOGIC, 0, ZEB_SEVERITY_ERROR);
}

TEST_F(ErrorTest, AHelperNamesItsCallersPlace) {
  const int first = __LINE__ + 1;
  ReportFor(ZEB_HERE);
  ReportFor(ZEB_HERE);
  EXPECT_EQ(folder.LogLines(),
            (std::vector<std::string>{
                "ZEBYDERR Reason(0) RetCode(10081) Detail(ZEBRC_FAILED_LOGIC) error_test.cpp " +
                    std::to_string(first),
                "ZEBYDERR Reason(0) RetCode(10081) Detail(ZEBRC_FAILED_LOGIC) error_test.cpp " +
                    std::to_string(first + 1)}));
}

// The loss book's minute runs on a clock of the test's own.
uint64_t lossNow = 0;

class LossLogTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    lossNow = 1000;
    zebSetLossClock([] { return lossNow; });
    // Whatever an earlier test left is logged and forgotten first.
    Forget();
    std::filesystem::remove(QNUVO_log_file());
  }
  void TearDown() override { zebSetLossClock(nullptr); }

  // Logs every sum, then forgets the sources: their next loss is logged at
  // once.
  static void Forget() {
    zebFlushLosses(true);
    lossNow += ZEB_LOSS_REPORT_SECONDS;
    zebFlushLosses(false);
  }

  static std::string Line(const char* code, unsigned retCode, const std::string& source,
                          uint64_t count, const char* what, int line) {
    return "ZEBYDERR Reason(" + std::to_string(count) + ") RetCode(" + std::to_string(retCode) +
           ") Detail(" + code + " " + source + ": " + std::to_string(count) + " " + what +
           ") error_test.cpp " + std::to_string(line);
  }
};

constexpr ZebLossKind kFull = {ZEBRC_FAILED_DQ_NOROOM, "ZEBRC_FAILED_DQ_NOROOM", "records lost"};
constexpr ZebLossKind kBad = {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ", "records dropped"};

TEST_F(LossLogTest, AFloodMakesOneLinePerKindAndSourceAMinute) {
  const int first = __LINE__ + 1;
  zebLost(ZEB_HERE, kFull, "SRV1 process 7", 1);
  for (uint64_t i = 0; i < 59; ++i, ++lossNow) zebLost(ZEB_HERE, kFull, "SRV1 process 7", 2);
  const int other = __LINE__ + 1;
  zebLost(ZEB_HERE, kBad, "SRV1 process 7", 3);
  zebLost(ZEB_HERE, kFull, "SRV2 process 8", 4);
  zebFlushLosses(false);  // 59 seconds after the first line: too early
  EXPECT_EQ(folder.LogLines(),
            (std::vector<std::string>{Line("ZEBRC_FAILED_DQ_NOROOM", 10018, "SRV1 process 7", 1,
                                           "records lost", first),
                                      Line("ZEBRC_FAILED_DQ_READ", 10012, "SRV1 process 7", 3,
                                           "records dropped", other),
                                      Line("ZEBRC_FAILED_DQ_NOROOM", 10018, "SRV2 process 8", 4,
                                           "records lost", other + 1)}));
  std::filesystem::remove(QNUVO_log_file());

  // The minute has passed: the next loss brings the sum with it.
  ++lossNow;
  const int sum = __LINE__ + 1;
  zebLost(ZEB_HERE, kFull, "SRV1 process 7", 5);
  EXPECT_EQ(folder.LogLines(), (std::vector<std::string>{Line(
                                   "ZEBRC_FAILED_DQ_NOROOM", 10018, "SRV1 process 7",
                                   59 * 2 + 5, "records lost", sum)}));
}

TEST_F(LossLogTest, SumsReachTheLogAtTheFlushAfterTheirMinuteAndAllAtTheEnd) {
  zebLost(ZEB_HERE, kFull, "SRV1 process 7", 1);
  const int later = __LINE__ + 1;
  zebLost(ZEB_HERE, kFull, "SRV1 process 7", 6);
  zebLost(ZEB_HERE, kBad, "SRV1 process 7", 1);
  zebLost(ZEB_HERE, kBad, "SRV1 process 7", 2);
  std::filesystem::remove(QNUVO_log_file());
  lossNow += ZEB_LOSS_REPORT_SECONDS;
  zebFlushLosses(false);
  const std::vector<std::string> sums = {
      Line("ZEBRC_FAILED_DQ_READ", 10012, "SRV1 process 7", 2, "records dropped", later + 2),
      Line("ZEBRC_FAILED_DQ_NOROOM", 10018, "SRV1 process 7", 6, "records lost", later)};
  std::vector<std::string> lines = folder.LogLines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, sums);
  std::filesystem::remove(QNUVO_log_file());

  // Within the minute of that line a loss waits; the agent's end logs it.
  const int last = __LINE__ + 1;
  zebLost(ZEB_HERE, kFull, "SRV1 process 7", 9);
  zebFlushLosses(false);
  EXPECT_TRUE(folder.LogLines().empty());
  zebFlushLosses(true);
  EXPECT_EQ(folder.LogLines(), (std::vector<std::string>{Line(
                                   "ZEBRC_FAILED_DQ_NOROOM", 10018, "SRV1 process 7", 9,
                                   "records lost", last)}));
  std::filesystem::remove(QNUVO_log_file());

  // A source quiet for a minute is forgotten: its next loss is logged at once.
  lossNow += ZEB_LOSS_REPORT_SECONDS;
  zebFlushLosses(false);
  const int again = __LINE__ + 1;
  zebLost(ZEB_HERE, kFull, "SRV1 process 7", 1);
  EXPECT_EQ(folder.LogLines(), (std::vector<std::string>{Line(
                                   "ZEBRC_FAILED_DQ_NOROOM", 10018, "SRV1 process 7", 1,
                                   "records lost", again)}));
}

// A clock set back ends the minute: no step back holds a sum back longer.
TEST_F(LossLogTest, AClockSetBackEndsTheMinute) {
  zebLost(ZEB_HERE, kFull, "SRV1 process 7", 1);
  std::filesystem::remove(QNUVO_log_file());
  lossNow = 500;
  const int back = __LINE__ + 1;
  zebLost(ZEB_HERE, kFull, "SRV1 process 7", 2);
  EXPECT_EQ(folder.LogLines(), (std::vector<std::string>{Line(
                                   "ZEBRC_FAILED_DQ_NOROOM", 10018, "SRV1 process 7", 2,
                                   "records lost", back)}));
}

// Sums that an agent killed before it logged them left in its file of kept
// sums (written at its activity pass) are logged by the next agent as it
// starts keeping its own, once; the agent's end removes the file.
TEST_F(LossLogTest, SumsThatAKilledAgentKeptAreLoggedByTheNext) {
  const std::string kept = QNUVO_log_file() + ".sums";
  const int first = __LINE__ + 1;
  const pid_t agent = fork();
  if (agent == 0) {
    zebKeepLossSums(kept);
    zebLost(ZEB_HERE, kFull, "SRV1 process 7", 1);
    zebLost(ZEB_HERE, kFull, "SRV1 process 7", 6);
    zebLost(ZEB_HERE, kBad, "SRV2 process 8", 2);
    zebLost(ZEB_HERE, kBad, "SRV2 process 8", 3);
    zebFlushLosses(false);  // an activity pass: the sums are kept, not yet due
    _exit(0);               // as if killed: nothing more flushed
  }
  int status = 0;
  ASSERT_EQ(waitpid(agent, &status, 0), agent);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(folder.LogLines(),
            (std::vector<std::string>{
                Line("ZEBRC_FAILED_DQ_NOROOM", 10018, "SRV1 process 7", 1, "records lost", first + 3),
                Line("ZEBRC_FAILED_DQ_READ", 10012, "SRV2 process 8", 2, "records dropped", first + 5)}));
  std::filesystem::remove(QNUVO_log_file());

  zebKeepLossSums(kept);
  std::vector<std::string> lines = folder.LogLines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                Line("ZEBRC_FAILED_DQ_READ", 10012, "SRV2 process 8", 3, "records dropped", first + 6),
                Line("ZEBRC_FAILED_DQ_NOROOM", 10018, "SRV1 process 7", 6, "records lost", first + 4)}));
  std::filesystem::remove(QNUVO_log_file());
  zebKeepLossSums(kept);
  EXPECT_TRUE(folder.LogLines().empty());
  zebFlushLosses(true);
  EXPECT_FALSE(std::filesystem::exists(kept));
}

// Each line is logged before the file drops its sum, at a loss, at a flush
// and at the start: a kill between the two logs it twice, never not at all.
TEST_F(LossLogTest, ALineIsLoggedBeforeTheFileDropsItsSum) {
  enum class When { kLoss, kFlush, kStart };
  const struct {
    const char* name;
    When when;
  } rows[] = {{"at a loss", When::kLoss}, {"at a flush", When::kFlush}, {"at the start", When::kStart}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string kept = QNUVO_log_file() + ".sums";
    std::filesystem::remove(QNUVO_log_file());
    auto keepFour = [&] {
      zebKeepLossSums(kept);
      zebLost(ZEB_HERE, kFull, "SRV1 process 7", 1);
      zebLost(ZEB_HERE, kFull, "SRV1 process 7", 4);
      zebFlushLosses(false);  // the file keeps 4
    };
    // The start is a new agent's, after one killed.
    if (row.when == When::kStart) {
      RunKilledAgent(keepFour);
    } else {
      keepFour();
    }
    // What the file keeps as each line of the loss is logged.
    std::vector<uint64_t> keptAtLine;
    TraceCapture trace("ZEB.error");
    trace.Watch([&](const std::string& record) {
      if (record.find("Detail(ZEBRC_FAILED_DQ_NOROOM SRV1 process 7") == std::string::npos) return;
      std::ifstream in(kept, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const ZebKeptSet set = ZebNewestKeptSet(bytes);
      keptAtLine.push_back(set.sums.empty() ? 0 : set.sums[0].count);
    });
    lossNow += ZEB_LOSS_REPORT_SECONDS;
    if (row.when == When::kLoss) zebLost(ZEB_HERE, kFull, "SRV1 process 7", 2);
    if (row.when == When::kFlush) zebFlushLosses(false);
    if (row.when == When::kStart) zebKeepLossSums(kept);
    EXPECT_EQ(keptAtLine, std::vector<uint64_t>{4});
    EXPECT_TRUE(ZebNewestKeptSet(ReadFile(kept)).sums.empty());
    trace.Watch(nullptr);
    Forget();
  }
}

TEST(ZebReasonTable, CodesAndNames) {
  std::set<std::string> names;
  unsigned previous = 0;
  for (const ZebReasonName& r : kZebReasonNames) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_GE(r.code, previous) << r.name;
    previous = r.code;
    std::string name = r.name;
    EXPECT_TRUE(name.rfind("ZEBRC_FAILED_", 0) == 0 || name.rfind("ZEBRC_THREAD_", 0) == 0 ||
                name.rfind("ZEBRC_CMD_", 0) == 0)
        << name;
  }
  EXPECT_EQ(ZEBRC_FAILED_NOROOM, 1u);
  EXPECT_EQ(ZEBRC_FAILED_SHM_WRITE, ZEBRC_CMD_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(ZEBRC_FAILED_NOTONLIST, 71u);
  EXPECT_EQ(ZEBRC_FAILED_ALLOCATION, 80u);
  EXPECT_EQ(ZEBRC_CMD_AUTOSTART_LDAP_FAILURE, 81u);
  EXPECT_EQ(ZEBRC_CMD_MODIFY_FAILURE, 105u);
}

}  // namespace
