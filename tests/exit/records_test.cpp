// Lengths of the exit's records by the counts in the platform's blocks, and
// the records the exit composes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exit/exit_records.h"

namespace {

// Checks the length functions and the composers that build a record in one buffer. A length is
// computed first from a count or the alert's fields, with 0 meaning that the record would be too
// long, and is then handed to the composer. The composed bytes are compared at fixed offsets, so a
// change in layout fails here even when the total stays right.
TEST(ExitRecords, LengthsFollowTheCounts) {
  struct Case {
    const char* what;
    uint32_t count;
    uint32_t length;
  };
  // A fixed 172 bytes plus 1020 for each event: three give 172 + 3060 = 3232. One more than 1027
  // would need 1048732 bytes and yields 0.
  const Case ete[] = {{"none", 0, 172},        {"one", 1, 1192},      {"three", 3, 3232},
                      {"most", 1027, 1047712}, {"too many", 1028, 0}, {"wrapping", 4210752, 0}};
  for (const Case& c : ete) {
    WYDETEDTL_5 record{};
    record.Count = c.count;
    EXPECT_EQ(EteRecordLength(&record), c.length) << c.what;
  }
  const Case perf[] = {{"one", 1, 728},
                       {"two", 2, 1288},
                       {"most", 1872, 1048488},
                       {"too many", 1873, 0},
                       {"largest", 0xFFFFFFFF, 0}};
  for (const Case& c : perf) {
    WYDPERFDTL_4 record{};
    record.Count = c.count;
    EXPECT_EQ(PerfRecordLength(&record), c.length) << c.what;
  }
  // The length covers the in-flight record as well as the block, hence 2344 with no route; each
  // route adds 944.
  const Case workflow[] = {{"no route", 0, 2344},
                           {"two routes", 2, 4232},
                           {"most", 1108, 1048296},
                           {"too many", 1109, 0}};
  for (const Case& c : workflow) {
    WYDWFLOW_5 flow{};
    flow.SCN = c.count;
    EXPECT_EQ(WorkflowRecordLength(&flow), c.length) << c.what;
  }
}

TEST(ExitRecords, WorkflowRecordIsTheInflightRecordThenTheBlock) {
  WYDINFLIGHT_4 record;
  memset(&record, 'i', sizeof record);
  std::vector<unsigned char> flow(sizeof(WYDWFLOW_5) + 2 * sizeof(WYDWROUTE_4), 'w');
  auto* workflow = reinterpret_cast<WYDWFLOW_5*>(flow.data());
  // Set after the fill, which would otherwise leave a huge count made of 'w' bytes.
  workflow->SCN = 2;
  uint32_t length = WorkflowRecordLength(workflow);
  ComposedRecord composed = ComposeWorkflowRecord(&record, workflow, length);
  ASSERT_TRUE(composed.data);
  ASSERT_EQ(composed.length, 4232u);
  EXPECT_EQ(memcmp(composed.data.get(), &record, sizeof record), 0);
  EXPECT_EQ(memcmp(composed.data.get() + sizeof record, flow.data(), flow.size()), 0);
}

TEST(ExitRecords, AlertCarriesHeaderDataAndText) {
  const unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  WYDERRORDTL detail{};
  detail.Signature = 11;
  detail.Version = 12;
  detail.Severity = 3;
  detail.Format = 4;
  detail.UserText = "abc";
  detail.DataStatus = 5;
  detail.DataBufLen = 64;
  detail.Data = data;
  detail.DataLength = sizeof data;

  uint32_t length = AlertRecordLength(&detail);
  // 36 bytes of header, 10 of data, then "abc" with its NUL.
  ASSERT_EQ(length, 50u);
  ComposedRecord withText = ComposeAlertRecord(&detail, length);
  ASSERT_TRUE(withText.data);
  // The zeros at words 4 and 7 stand in the text and data slots: no address from this process goes
  // into the record.
  const uint32_t header[9] = {11, 12, 3, 4, 0, 5, 64, 0, 10};
  EXPECT_EQ(memcmp(withText.data.get(), header, sizeof header), 0);
  EXPECT_EQ(memcmp(withText.data.get() + 36, data, sizeof data), 0);
  EXPECT_EQ(memcmp(withText.data.get() + 46, "abc", 4), 0);

  detail.UserText = nullptr;
  length = AlertRecordLength(&detail);
  ASSERT_EQ(length, 47u);
  ComposedRecord withoutText = ComposeAlertRecord(&detail, length);
  ASSERT_TRUE(withoutText.data);
  // A null text still costs one byte, the NUL straight after the data: 36 + 10 + 1 = 47.
  EXPECT_EQ(withoutText.data[46], 0);
}

TEST(ExitRecords, AlertsLongerThanAnyRecordAreRefused) {
  std::vector<char> text(100, 'x');
  text.push_back('\0');
  WYDERRORDTL detail{};
  detail.UserText = text.data();
  detail.Data = text.data();
  // 37 is the header plus the text's NUL, so this record is exactly the maximum and one more data
  // byte is refused.
  detail.DataLength = ZEB_EXIT_RECORD_MAX - 37 - 100;
  EXPECT_EQ(AlertRecordLength(&detail), ZEB_EXIT_RECORD_MAX);
  detail.DataLength += 1;
  EXPECT_EQ(AlertRecordLength(&detail), 0u);
  // Added in 32 bits, this length would wrap to 136 and pass for a short record.
  detail.DataLength = 0xFFFFFFFF;
  EXPECT_EQ(AlertRecordLength(&detail), 0u);
}

}  // namespace
