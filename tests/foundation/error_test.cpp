// Error reports: their log text, trace and the table of result codes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/zeb_error.h"
#include "foundation/zeb_log.h"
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

TEST(ZebReasonTable, CodesAndNames) {
  EXPECT_EQ(kZebReasonCount, 59u);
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
