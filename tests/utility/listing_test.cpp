// The record listing: SUMMARY and DETAIL text of GET and PUT records against
// reviewed golden files, and the column printer's alignment and wrapping.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "testkit/audit_records.h"
#include "utility/zebu_command.h"

namespace {

using auditfix::Bytes;
using auditfix::Spec;

// Output that f writes on a memory stream.
template <class Write>
std::string Printed(Write write) {
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  write(stream);
  // The stream must be closed before text and length are read, since open_memstream sets them only
  // on a flush or close. The buffer is then the caller's to free.
  fclose(stream);
  std::string printed(text, length);
  free(text);
  return printed;
}

// Reads in binary so that line ends are compared byte for byte. A file that cannot be opened gives
// an empty string, which shows up as a mismatch with the listing, not as an error here.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(ZEB_LISTING_DIR) + "/" + name + ".txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Spec ClientPut() {
  Spec s;
  s.put = true;
  s.elementType = 3;
  s.action = 3;
  s.workflowVersion = 5;
  s.routes = 2;
  s.auditBytes = 10;
  return s;
}

struct Listing {
  const char* golden;
  Spec spec;
  uint32_t level;
};

// Works on its own copy of the Spec, so a base record can be varied without changing it for other
// cases.
Spec With(Spec s, void (*change)(Spec&)) {
  change(s);
  return s;
}

TEST(RecordListing, MatchesTheGoldenText) {
  // Fixes the zone so that the golden text does not depend on where the test runs.
  setenv("TZ", "UTC0", 1);
  tzset();
  const Listing cases[] = {
      {"get_summary", Spec{}, REPORT_SUMMARY},
      {"put_summary_deferred",
       With({}, [](Spec& s) { s.put = true; s.action = 3; s.auditBytes = 100; s.data = std::string(500, 'D'); }),
       REPORT_SUMMARY},
      {"get_detail", With({}, [](Spec& s) { s.data = "0123456789ABCDEFGHIJ"; }), REPORT_DETAIL},
      {"get_detail_no_tag", With({}, [](Spec& s) { s.tag = ""; s.apiProfile = ""; }), REPORT_DETAIL},
      {"get_detail_no_data", With({}, [](Spec& s) { s.data = ""; }), REPORT_DETAIL},
      {"put_detail_client_workflow", ClientPut(), REPORT_DETAIL},
      {"put_detail_server",
       With({}, [](Spec& s) {
         s.put = true; s.service = false; s.auditBytes = 4; s.appName = std::string(132, 'N');
         // As a signed number 0xFFFFFFFE is -2, which for persistence and sync type is the value a
         // WHERE clause calls default.
         s.persistence = 0xFFFFFFFE; s.format = 0xFFFFFFFE; s.syncType = 0xFFFFFFFE;
       }),
       REPORT_DETAIL},
  };
  for (const Listing& c : cases) {
    SCOPED_TRACE(c.golden);
    Bytes record = auditfix::Render(c.spec);
    const Bytes before = record;
    CSingleCommand command;
    command.setCommand(TOKEN_PRINT, "PRINT PFILE(log)");
    command.setReportLevel(c.level);
    std::string text = Printed([&](FILE* stream) {
      EXPECT_EQ(command.printLogRecord(stream, record.data(), CLsn(0u, 0x1A4), 0x1A4, 1), 1u);
    });
    EXPECT_EQ(text, Golden(c.golden));
    // Printing must not alter the record, for instance by trimming or terminating its fixed-width
    // fields in place.
    EXPECT_EQ(record, before);
  }
}

// A value without a name does not stop the listing, unlike a comparison by name in a filter. It is
// printed in hexadecimal and then in decimal between quotes: 77 is 0x4D, hence 4D ('77').
TEST(RecordListing, NamesWhatItKnowsAndNumbersTheRest) {
  Bytes record = auditfix::Render(ClientPut());
  auditfix::SetWord(&record, 20, 0);             // action without a name
  auditfix::SetWord(&record, 36 + 424 + 8, 77);  // message type without a name
  auditfix::SetWord(&record, 36 + 424 + 20, 0);  // format 0
  CSingleCommand command;
  command.setCommand(TOKEN_COPY, "COPY");
  command.setReportLevel(REPORT_DETAIL);
  std::string text = Printed([&](FILE* stream) { command.printLogRecord(stream, record.data(), CLsn(0), 0, 0); });
  EXPECT_NE(text.find("COPY PUT) LSN"), std::string::npos);
  EXPECT_NE(text.find("Action: 0 ('0')"), std::string::npos);
  EXPECT_NE(text.find("Type:      4D ('77')"), std::string::npos);
  EXPECT_NE(text.find("Format:    0 ('0')"), std::string::npos);

  // An unknown record type does stop it: the call returns 0, writes nothing to the listing stream
  // and sends its message to standard output, which is why the two are captured separately.
  auditfix::SetWord(&record, 0, 0x20585958);
  testing::internal::CaptureStdout();
  text = Printed([&](FILE* stream) { EXPECT_EQ(command.printLogRecord(stream, record.data(), CLsn(0), 0, 0), 0u); });
  EXPECT_EQ(text, "");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ZEBU2017"), std::string::npos);
}

// The returned column is where the next call goes on: a line break, an indent of 3 and two letters
// give 5, and a closing line break gives 0. Wrapped lines are indented three more than the first,
// so indent 2 continues at 5. A break replaces a blank, dot or slash; a word wider than the column
// moves to a new line whole, as the twelve letters in width 10 do.
TEST(ColumnPrinter, AlignsAndWraps) {
  struct Item {
    unsigned char width;  // 0: the room left on the line
    int indent;
    const char* text;
  };
  struct Case {
    std::vector<Item> items;
    std::string printed;
    short column;
  } cases[] = {
      {{{79, 0, "abc"}, {0, 0, "xyz\n"}}, "abc" + std::string(73, ' ') + "xyz\n", 0},
      {{{79, 3, "\nXY"}}, "\n   XY", 5},
      {{{79, 3, "\nXY\n"}}, "\n   XY\n", 0},
      {{{20, 2, "alpha beta gamma delta"}}, "  alpha beta gamma\n     delta", 0},
      {{{8, 0, "a.b.c.d.e.f.g.h"}}, "a.b.c.d\n   e.f.g.h", 0},
      {{{5, 0, "ab/cd/ef/gh"}}, "ab/cd\n   ef/gh", 0},
      {{{10, 4, "abcdefghijkl"}}, "    \n       abcdefghijkl", 0},
      {{{3, 0, " abcdef"}}, "\n    abcdef", 0},
  };
  for (const Case& c : cases) {
    CSingleCommand command;
    short column = -1;
    std::string printed = Printed([&](FILE* stream) {
      for (const Item& item : c.items) {
        // Width 0 relies on the column returned by the item before, so the first item of a case
        // must state its own width. In the first case 3 + 73 + 3 characters fill the line of 79.
        unsigned char width = item.width ? item.width : static_cast<unsigned char>(79 - column);
        column = command.justify(stream, width, item.indent, "%s", item.text);
      }
    });
    EXPECT_EQ(printed, c.printed) << c.items[0].text;
    EXPECT_EQ(column, c.column) << c.items[0].text;
  }
}

}  // namespace
