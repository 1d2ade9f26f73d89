// Records that zebuilsf writes, byte for byte: GET and PUT records, the
// message bytes logged for each setting, replay records with their
// workflow copy, missing service blocks, empty tags and the cleared words.
#include <ctime>

#include "tests/auditsvc/audit_fixture.h"

namespace {

using Records = AuditTest;

// The third and fourth arguments set the third value of Expect: 1 and 0 give 1, 0 and 1 give 2, 1
// and 1 give 3. The last argument limits the message bytes logged, and -1 logs them all.
const std::string kAudits = AuditEntry("A_ALL", 1, 1, 0, -1) + "\n" +
                            AuditEntry("A_ZERO", 1, 1, 0, 0) + "\n" +
                            AuditEntry("A_100", 1, 1, 0, 100) + "\n" +
                            AuditEntry("A_REPLAY", 1, 1, 1, 10) + "\n" +
                            AuditEntry("A_REPLAYONLY", 1, 0, 1, 10) + "\n";

struct Case {
  const char* name;
  Message message;
  const char* audit;
  Expect expect;
};

TEST_F(Records, ElementRecordsAreByteExact) {
  const std::string log = folder_ / "elem.log";
  // Both elements name the same log, so the bridge's record follows those of the business element.
  AddEntries(kAudits + "\n" +
             ElementEntry("BusinessElement", "ELEM", "primaryLogFile: " + log) + "\n" +
             ElementEntry("Bridge", "BRIDGE1", "primaryLogFile: " + log));
  // The last number is the smaller of limit and message size: 500 bytes under A_100 give 100, 40
  // give 40. Replay entries ignore their limit of 10 and keep all 500.
  const Case cases[] = {
      {"GET whole", Get(40, "TAGX"), "A_ALL", {1, "ELEM", 1, -1, 40}},
      {"GET no data", Get(40, "TAGX"), "A_ZERO", {1, "ELEM", 1, 0, 0}},
      {"GET short", Get(40, "T"), "A_100", {1, "ELEM", 1, 100, 40}},
      {"GET cut", Get(500, "T"), "A_100", {1, "ELEM", 1, 100, 100}},
      {"GET empty tag", Get(40, ""), "A_ALL", {1, "ELEM", 1, -1, 40}},
      {"PUT cut", Put(500, "TAG", "SVC1"), "A_100", {1, "ELEM", 1, 100, 100}},
      {"PUT without service", Put(40, "TAG", "", -1, 2), "A_ALL", {1, "ELEM", 1, -1, 40}},
      {"PUT replay keeps all", Put(500, "TAG", "SVC1", 3, 2), "A_REPLAY",
       {1, "ELEM", 3, 10, 500, true}},
      {"PUT replay only", Put(50, "", "SVC1", 0), "A_REPLAYONLY",
       {1, "ELEM", 2, 10, 50, true}},
  };
  const uint32_t from = WallSeconds();
  LineProcess& process = StartElement(ZEBUILSF_PATH, "business", "ELEM");
  // Each call waits for its answer before the next is sent, so records lie in the log in the order
  // of the cases.
  for (const Case& c : cases)
    EXPECT_EQ(process.Call(MessageLine(c.message, std::string("fallback ") + c.audit)),
              c.message.put ? "outbound 1" : "inbound 1")
        << c.name;
  // A bridge's replay record carries no workflow copy.
  const Case bridge = {"bridge replay", Put(30, "TAG", "SVC1", 2), "A_REPLAY",
                       {2, "BRIDGE1", 3, 10, 30}};
  LineProcess& bridgeProcess = StartElement(ZEBUILSF_PATH, "bridge", "BRIDGE1");
  EXPECT_EQ(bridgeProcess.Call(MessageLine(bridge.message, "fallback A_REPLAY")), "outbound 1");
  const uint32_t to = WallSeconds();

  std::vector<Bytes> records;
  ASSERT_TRUE(SplitRecords(FileBytes(log), &records));
  // The loop below indexes records by case, so a wrong count must end the test here.
  ASSERT_EQ(records.size(), std::size(cases) + 1);
  for (size_t i = 0; i <= std::size(cases); ++i) {
    const Case& c = i < std::size(cases) ? cases[i] : bridge;
    SCOPED_TRACE(c.name);
    // ExpectedRecord is given no time, so the record's own is dealt with first, against the clock
    // readings around the calls.
    TakeTime(&records[i], from, to);
    EXPECT_EQ(records[i], ExpectedRecord(c.message, c.expect));
  }
  // Index 7 is "PUT replay keeps all"; a case inserted before it shifts this index.
  EXPECT_EQ(WordAt(records[7], 24), 5536u);  // 3 routes
  EXPECT_EQ(ModeOf(log) & 07, 0u);          // others may not read audited messages
}

}  // namespace
