// The live server source: requests of every call type become the audit
// records a plug-in would have written, with their sequence numbers, and a
// wait without requests asks its caller between slices whether to stop.
#include <stdlib.h>

#include "auditlog/zebu_emq.h"
#include "tests/auditlog/toolkit_fixture.h"

namespace {

using logfix::Bytes;
using logfix::ToolkitStore;

// Queues requests for a server through the toolkit store and reads them back as audit records
// through CLogEmq. A test gives its calls to Request, with DataFile making the file their data
// come from, then opens the log and takes one record per getNextRecord, copying the header out to
// learn the type and the sizes of detail, user data and tag. A read that finds no request asks
// m_fnStopRequested whether to give up, so a test that waits sets that callback first.
class LiveSource : public logfix::LogTest {
 protected:
  // The assertion needs a void function and leaves only this one: after a refused request the test
  // itself goes on.
  static void Request(const std::string& server, std::vector<std::string> options) {
    options.insert(options.begin(), {"request", server});
    ASSERT_EQ(ToolkitStore::Admin(options), 0) << ToolkitStore::output();
  }
  // The name depends on the size alone, so calls with equal sizes share one file of the same
  // bytes.
  static std::string DataFile(size_t size) {
    const std::string path = ToolkitStore::folder() / ("data" + std::to_string(size));
    WriteFile(path, std::string(size, 'd'));
    return path;
  }
};

TEST_F(LiveSource, RequestsBecomeTheRecordsOfTheirCallType) {
  const std::string server = "LIVE1";
  Request(server, {"call", "2", "data", DataFile(100), "app", "SENDER", "element", "1"});
  Request(server, {"call", "1", "data", DataFile(10), "service", "SVC1"});
  Request(server, {"call", "7", "data", DataFile(10)});
  Request(server, {"call", "3", "record", "0"});  // not to be recorded
  Request(server, {"call", "4", "data", DataFile(20), "tag", "TAGGED"});
  Request(server, {"call", "5"});
  Request(server, {"call", "6", "data", DataFile(30), "routes", "1"});
  // In request order, without entries for call 7 and the call with record 0: both are passed over
  // inside getNextRecord.
  struct Expected {
    uint32_t type;
    uint32_t action;
    uint32_t detail;
    uint32_t user;
    uint32_t tag;
  } expected[] = {
      {LOG_TYPE_GET, 1, 1744, 100, 0},
      {LOG_TYPE_PUT, 3, 1892, 10, 0},
      {LOG_TYPE_GET, 1, 1744, 20, 6},
      {LOG_TYPE_PUT, 3, 1892, 0, 0},
      {LOG_TYPE_GET, 1, 1744 + 812 + 944, 30, 0},
  };
  unsigned long ok = 0;
  CLogEmq log(server.c_str(), &ok);
  ASSERT_EQ(ok, 1u);
  std::string printed = logfix::Printed([&] {
    ASSERT_EQ(log.Open(), 1u);
    uint64_t position = 0;
    for (const Expected& e : expected) {
      const unsigned char* record = log.getNextRecord(0);
      ASSERT_NE(record, nullptr);
      LOGHDR hdr;
      memcpy(&hdr, record, sizeof hdr);
      EXPECT_EQ(hdr.type, e.type);
      EXPECT_EQ(hdr.version, LOG_VERSION);
      EXPECT_EQ(hdr.action, e.action);
      EXPECT_EQ(hdr.ulSizeDtlHdr, e.detail);
      EXPECT_EQ(hdr.ulSizeUserMsg, e.user);
      EXPECT_EQ(hdr.ulSizeTagMsg, e.tag);
      // The sequence number is the sum of the lengths before it: 0 for the first record, then 36 +
      // 1744 + 100 = 1880 for the second. Requests passed over leave no gap.
      EXPECT_EQ(log.getLogUnit()->m_oLsn, CLsn(0u, static_cast<uint32_t>(position)));
      EXPECT_EQ(log.getLun(), 0u);
      position += logRecordLength(hdr);
      // Call 5 gives a PUT record too, but with no user data, so the length singles out call 1.
      if (e.type == LOG_TYPE_PUT && e.user == 10) {
        LOGPUTDTL detail;
        memcpy(&detail, record + sizeof hdr, sizeof detail);
        EXPECT_STREQ(detail.service.name, "SVC1");
      }
      if (e.user == 100) {
        LOGGETDTL detail;
        memcpy(&detail, record + sizeof hdr, sizeof detail);
        EXPECT_STREQ(detail.common.appDef.name, "SENDER");
        EXPECT_EQ(hdr.elementType, 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record) + sizeof hdr + hdr.ulSizeDtlHdr, 100),
                  std::string(100, 'd'));
      }
    }
    EXPECT_EQ(log.Close(), 1u);
  });
  EXPECT_NE(printed.find("\nZEBU1XXX CLogUnitEmq::getNextRecord: Unhandled CallType(7)\n"), std::string::npos)
      << printed;
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{}) << printed;
}

TEST_F(LiveSource, WaitAsksItsCallerBetweenSlicesWhetherToStop) {
  setenv("WYD_TIME_SCALE", "1000", 1);  // a slice of 60 s lasts 60 ms
  unsigned long ok = 0;
  CLogEmq log("LIVE2", &ok);
  int asked = 0;
  // Two answers let the wait go on and the third ends it, so the read returns null with asked at
  // 3.
  log.unit()->m_fnStopRequested = [&] { return ++asked == 3; };
  ASSERT_EQ(log.Open(), 1u);
  std::string printed = logfix::Printed([&] { EXPECT_EQ(log.getNextRecord(0), nullptr); });
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(log.atEnd());
  EXPECT_EQ(printed, "");

  // Records that the filter refuses never end the wait.
  Where("TYPE=PUT");
  Request("LIVE2", {"call", "2"});
  Request("LIVE2", {"call", "3"});
  asked = 0;
  // Would stop at the first question, so asked staying 0 shows that the refused GET record was
  // passed over and the PUT record found without a wait between them.
  log.unit()->m_fnStopRequested = [&] { return ++asked == 1; };
  const unsigned char* record = log.getNextRecord(1);
  ASSERT_NE(record, nullptr);
  LOGHDR hdr;
  memcpy(&hdr, record, sizeof hdr);
  EXPECT_EQ(hdr.type, LOG_TYPE_PUT);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(log.Close(), 1u);
  unsetenv("WYD_TIME_SCALE");
}

TEST_F(LiveSource, ServerNamesAreNeverCut) {
  unsigned long ok = 0;
  CLogEmq log(std::string(133, 'E').c_str(), &ok);
  // The name is refused here, at Open; the calls below then run on a log that never opened.
  std::string printed = logfix::Printed([&] { EXPECT_EQ(log.Open(), 0u); });
  EXPECT_EQ(logfix::Messages(printed), std::vector<int>{2014});
  EXPECT_EQ(log.addRecord(nullptr), ZEBU_ADD_FAILED);
  EXPECT_EQ(log.CycleIndex(), 0u);
  printed = logfix::Printed([&] { EXPECT_EQ(log.DeleteAndReportError(), 0u); });
  EXPECT_EQ(printed, "\nDeletion not supported.\n");
}

}  // namespace
