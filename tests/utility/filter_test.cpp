// The record filter as the WHERE clause builds it: conditions on header,
// detail and time fields, groups and the order of AND and OR, and records
// that no condition can select.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include "testkit/audit_records.h"
#include "utility/zebu_command.h"

namespace {

using auditfix::Bytes;
using auditfix::Spec;

// Takes the time as UTC through timegm, so the result does not depend on the zone a test has
// pinned. Months are given from 1, and the hour is noon unless stated.
uint32_t Seconds(int year, int month, int day, int hour = 12) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  return static_cast<uint32_t>(timegm(&tm));
}

class Filter : public testing::Test {
 protected:
  // Time conditions compare local time, and TZ is shared by the whole process, so each test starts
  // from UTC whatever zone the one before it pinned.
  void SetUp() override { PinZone("UTC0"); }
  static void PinZone(const char* zone) {
    setenv("TZ", zone, 1);
    // Changing the environment alone need not reach the C library's zone data; localtime_r, for
    // one, is not required to read TZ again.
    tzset();
  }

  // Whether the clause selects record; the messages shown go to *output.
  static bool Selects(const char* where, const Bytes& record, std::string* output = nullptr) {
    CSingleCommand command;
    CFilter filter;
    testing::internal::CaptureStdout();
    // Parsing and evaluating share one capture, so *output holds the messages of both. A refused
    // clause fails the test below, which keeps it from passing as a record that was merely not
    // selected.
    bool parsed = command.processWhereClause(filter, where) == 1;
    bool selected = filter.evaluate(record.data()) == 1;
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(parsed) << where << shown;
    if (output) *output = shown;
    return selected;
  }
};

struct Case {
  const char* where;
  Spec record;
  bool selected;
};

// Starts from the default record, an audited GET of 15 March 2001, 10:20:30 UTC, so a case states
// only what differs. The parameter is a plain function pointer and takes lambdas without captures
// only.
Spec Make(void (*change)(Spec&)) {
  Spec s;
  change(s);
  return s;
}

Spec Put() { return Make([](Spec& s) { s.put = true; s.elementType = 3; s.serviceName = "BILLING"; }); }

TEST_F(Filter, SelectsByHeaderDetailAndTime) {
  // Months compare as text: Apr, Aug and Dec sort before Feb, but Jan does not. Dates compare in
  // calendar order, so 1 January 2000 is later than 99/12/31. SIZE covers the whole record: 300
  // data bytes in place of the default 15 make 1798 - 15 + 300 = 2083, above 2000. A GET has no
  // service name, so a clause starting with SVC.NAME fails even when TYPE=GET follows after OR; in
  // the reverse order TYPE=GET decides first.
  const Case cases[] = {
      {"", Spec{}, true},
      {"TYPE=GET", Spec{}, true},
      {"TYPE=GET", Put(), false},
      {"TYPE!=GET", Put(), true},
      {"APPDEF.NAME=PAYROLL", Make([](Spec& s) { s.appName = "PAYROLL   "; }), true},
      {"APPDEF.NAME=PAY", Spec{}, false},
      {"MONTH<Feb", Make([](Spec& s) { s.seconds = Seconds(2001, 4, 1); }), true},
      {"MONTH<Feb", Make([](Spec& s) { s.seconds = Seconds(2001, 8, 1); }), true},
      {"MONTH<Feb", Make([](Spec& s) { s.seconds = Seconds(2001, 12, 1); }), true},
      {"MONTH<Feb", Make([](Spec& s) { s.seconds = Seconds(2001, 1, 1); }), false},
      {"DATE=01/03/15", Spec{}, true},
      {"DATE=01/03/15", Make([](Spec& s) { s.seconds = Seconds(2001, 3, 16); }), false},
      {"DATE>99/12/31", Make([](Spec& s) { s.seconds = Seconds(2000, 1, 1, 0); }), true},
      {"DATE>99/12/31", Make([](Spec& s) { s.seconds = Seconds(1999, 12, 31, 23); }), false},
      {"DATE<98/01/01", Make([](Spec& s) { s.seconds = Seconds(1998, 6, 1); }), false},
      {"DATE<98/01/01", Make([](Spec& s) { s.seconds = Seconds(1997, 6, 1); }), true},
      {"TIME=10:20:30 AND MS=123", Spec{}, true},
      {"YEAR=2001 AND DAY=15 AND DOW=Thu AND HOUR=10 AND MINUTE=20 AND SECOND=30", Spec{}, true},
      {"SIZE>2000", Spec{}, false},
      {"SIZE>2000", Make([](Spec& s) { s.data = std::string(300, 'x'); }), true},
      {"ENCODING=-1", Make([](Spec& s) { s.encoding = 0xFFFFFFFF; }), true},
      {"MSG.PERSISTENCE=default", Make([](Spec& s) { s.persistence = 0xFFFFFFFE; }), true},
      {"MSG.PERSISTENCE=default", Spec{}, false},
      {"SYNC.TYPE=default", Make([](Spec& s) { s.syncType = 0xFFFFFFFE; }), true},
      {"MSG.PERSISTENCE=PERSISTENT AND SYNC.TYPE=LOCAL AND MSG.TYPE=REQUEST", Spec{}, true},
      {"MSG.FORMAT=STRING", Spec{}, true},
      {"MSG.FORMAT=FMTNAME", Make([](Spec& s) { s.format = 0xFFFFFFFF; }), true},
      {"MSG.PRIORITY>4 AND MSG.EXPIRY=-1 AND MSG.CODEPAGE=850 AND AUDITBYTES=-1", Spec{}, true},
      {"MSG.MSGID=123456789012345678901234",
       Make([](Spec& s) { s.msgId = "123456789012345678901234"; }), true},
      {"MSG.MSGID=12345678", Make([](Spec& s) { s.msgId = "12345678"; }), true},
      {"MSG.MSGID=12345678", Make([](Spec& s) { s.msgId = "123456789"; }), false},
      {"SVC.NAME=BILLING", Put(), true},
      {"SVC.NAME=BILLING OR TYPE=GET", Spec{}, false},
      {"TYPE=GET OR SVC.NAME=BILLING", Spec{}, true},
      {"SIZE=", Spec{}, false},
  };
  for (const Case& c : cases) {
    Bytes record = auditfix::Render(c.record);
    const Bytes before = record;
    EXPECT_EQ(Selects(c.where, record), c.selected) << c.where;
    // Evaluating a filter must leave the record's bytes as they were.
    EXPECT_EQ(record, before);
  }
}

TEST_F(Filter, ReadsAndAndOrAsAnExpression) {
  // The default record is 1798 bytes with 15 bytes of data, so 2000 - 1798 + 15 = 217 data bytes
  // make a record of 2000. That lies between the limits 1000 and 3000 used in the clauses.
  Spec get2000 = Make([](Spec& s) { s.data = std::string(2000 - 1798 + 15, 'x'); });
  Spec getReplay = Make([](Spec& s) { s.action = 2; });
  Spec putAudit = Put();
  Spec putReplay = Make([](Spec& s) { s.put = true; s.action = 2; s.data = std::string(50, 'x'); });
  // The replayed GET shows that a group counts: in (TYPE=GET OR SIZE>3000) AND ACTION=AUDIT the
  // group holds but the action does not, so the record is left out. If AND bound first without the
  // parentheses, TYPE=GET alone would select it.
  const Case cases[] = {
      {"TYPE=PUT AND ACTION=REPLAY OR SIZE>100", Spec{}, false},
      {"TYPE=PUT AND ACTION=REPLAY OR SIZE>100", putAudit, true},
      {"TYPE=GET OR TYPE=PUT AND ACTION=REPLAY", putAudit, false},
      {"(TYPE=GET AND SIZE>3000) OR ACTION=AUDIT", get2000, true},
      {"(TYPE=GET AND SIZE>3000) OR ACTION=AUDIT", putAudit, true},
      {"(TYPE=GET AND SIZE>3000) OR ACTION=AUDIT", putReplay, false},
      {"(TYPE=GET OR SIZE>3000) AND ACTION=AUDIT", get2000, true},
      {"(TYPE=GET OR SIZE>3000) AND ACTION=AUDIT", getReplay, false},
      // Groups of three conditions, both ways.
      {"(TYPE=PUT AND SIZE>3000 AND ACTION=AUDIT) OR MSG.PRIORITY=5", Spec{}, true},
      {"(TYPE=GET AND SIZE>1000 AND ACTION=REPLAY) OR MSG.PRIORITY=9", Spec{}, false},
      {"(TYPE=GET AND SIZE>1000 AND ACTION=REPLAY) OR MSG.PRIORITY=9", getReplay, true},
      {"(TYPE=PUT OR SIZE>3000 OR ACTION=AUDIT) AND MSG.PRIORITY=9", Spec{}, false},
      {"(TYPE=PUT OR SIZE>3000 OR ACTION=AUDIT) AND MSG.PRIORITY=5", Spec{}, true},
      {"MSG.PRIORITY=5 AND (TYPE=PUT OR SIZE>3000 OR ACTION=REPLAY)", Spec{}, false},
      {"MSG.PRIORITY=5 AND (TYPE=PUT OR SIZE>3000 OR ACTION=REPLAY)", getReplay, true},
      // A clause ending in AND or OR reads as if the link were absent.
      {"TYPE=GET AND ", Spec{}, true},
      {"TYPE=GET AND ", putAudit, false},
      {"TYPE=PUT OR ", Spec{}, false},
  };
  for (const Case& c : cases) {
    Bytes record = auditfix::Render(c.record);
    EXPECT_EQ(Selects(c.where, record), c.selected) << c.where;
  }
}

// A value with no name ends the evaluation with a message, even if the condition after OR would
// hold. Action 0 is an example: validateLogRecord accepts it, yet comparing it by name gives
// ZEBU2022. With the type word patched TYPE=GET fails as well, so there the message is the telling
// check.
TEST_F(Filter, ValuesWithoutANameLeaveTheRecordUnselected) {
  struct Refused {
    const char* where;
    size_t offset;  // a word patched in the rendered record
    uint32_t value;
    const char* message;
  } cases[] = {
      {"ELEMENTTYPE=SERVER OR TYPE=GET", 16, 9, "ZEBU2019"},
      {"CCSID=ASCII OR TYPE=GET", 12, 2, "ZEBU2036"},
      {"ACTION=AUDIT OR TYPE=GET", 20, 0, "ZEBU2022"},
      {"MSG.TYPE=REQUEST OR TYPE=GET", 36 + 424 + 8, 4, "ZEBU2023"},
      {"MSG.PERSISTENCE=PERSISTENT OR TYPE=GET", 36 + 424 + 16, 2, "ZEBU2020"},
      {"MSG.FORMAT=STRING OR TYPE=GET", 36 + 424 + 20, 0, "ZEBU2021"},
      {"SYNC.TYPE=NONE OR TYPE=GET", 36 + 1328 + 12, 3, "ZEBU2018"},
      {"MSG.PRIORITY=5 OR TYPE=GET", 0, 0x20585958, "ZEBU2017"},
      {"MSG.PRIORITY=5 OR TYPE=GET", 24, 1000, "ZEBU2017"},
  };
  for (const Refused& c : cases) {
    Bytes record = auditfix::Render(Spec{});
    auditfix::SetWord(&record, c.offset, c.value);
    std::string output;
    EXPECT_FALSE(Selects(c.where, record, &output)) << c.where;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.where << ": " << output;
  }
}

TEST_F(Filter, BreaksRecordTimesIntoLocalTime) {
  Bytes record = auditfix::Render(Spec{});
  EXPECT_TRUE(Selects("HOUR=10", record));
  // In a POSIX zone string a minus sign means east of Greenwich, so local time is UTC plus 11
  // hours and 10:20:30 becomes 21:20:30 on the same day.
  PinZone("XYZ-11");
  EXPECT_TRUE(Selects("HOUR=21", record));
  EXPECT_TRUE(Selects("DATE=01/03/15 AND TIME=21:20:30", record));
  Spec late;
  // 14:00 UTC plus 11 hours is 01:00 on the next day, so date and day of the week must move along
  // with the hour.
  late.seconds = Seconds(2001, 3, 15, 14);
  EXPECT_TRUE(Selects("DATE=01/03/16 AND DOW=Fri", auditfix::Render(late)));
}

TEST_F(Filter, AnUnknownOperatorNeverHolds) {
  CFilter filter;
  // The parser refuses unknown operators, so this node is built by hand: it is requested and
  // created first, and only then filled through current().
  ASSERT_EQ(filter.needNewNode(MEMBER_FIELD), 1u);
  ASSERT_EQ(filter.doNewNode(), 1u);
  filter.current() = {FIELD_TYPE, 207, "GET", LINK_LAST, GROUP_UNSET};
  testing::internal::CaptureStdout();
  EXPECT_EQ(filter.evaluate(auditfix::Render(Spec{}).data()), 0u);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ZEBU2010"), std::string::npos);
  // Reset drops the node, and a filter without conditions selects the record.
  filter.Reset();
  EXPECT_EQ(filter.evaluate(auditfix::Render(Spec{}).data()), 1u);
}

}  // namespace
