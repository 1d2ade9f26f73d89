// Theme ids, event names and the trace dumps of platform records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/dataqueue/zeb_record_trace.h"
#include "foundation/base/zeb_theme.h"
#include "tests/foundation/test_support.h"

namespace {

// The bytes 0x00 to 0x17 as two capital hexadecimal digits each, 48 in all: the text form of what
// Sequence() returns.
const char kDigits[] = "000102030405060708090A0B0C0D0E0F1011121314151617";

std::vector<unsigned char> Sequence() {
  std::vector<unsigned char> id(ZEB_THEME_ID_SIZE);
  // Every byte differs from the others, so a swapped or skipped one changes the result.
  for (unsigned i = 0; i < ZEB_THEME_ID_SIZE; ++i) id[i] = static_cast<unsigned char>(i);
  return id;
}

TEST(ThemeId, ConvertAndRevert) {
  std::vector<unsigned char> id = Sequence();
  char text[49];
  // Guards the place after the 48 digits: ConvertThemeId writes no terminator, and comparing 49
  // characters shows it.
  text[48] = '#';
  ConvertThemeId(text, id.data());
  EXPECT_EQ(std::string(text, 49), std::string(kDigits) + "#");

  // The fill 0xEE does not occur in the sequence, so a byte that was not converted would show.
  std::vector<unsigned char> back(ZEB_THEME_ID_SIZE, 0xEE);
  EXPECT_EQ(RevertThemeId(back.data(), kDigits), 1);
  EXPECT_EQ(back, id);

  // Both halves of 0xAB lie above 9, which checks the letters and their order within the byte.
  std::vector<unsigned char> high(ZEB_THEME_ID_SIZE, 0xAB);
  ConvertThemeId(text, high.data());
  EXPECT_EQ(std::string(text, 4), "ABAB");
}

TEST(ThemeId, RevertRefusesWhatIsNotHexadecimal) {
  std::vector<unsigned char> id(ZEB_THEME_ID_SIZE, 0x55);
  std::string bad = kDigits;
  // Only the last digit is bad, so 23 bytes could be converted before it is met; the id must still
  // be left as it was.
  bad[47] = 'G';
  EXPECT_EQ(RevertThemeId(id.data(), bad.c_str()), 0);
  EXPECT_EQ(RevertThemeId(id.data(), "0011"), 0);  // ends early
  EXPECT_EQ(id, std::vector<unsigned char>(ZEB_THEME_ID_SIZE, 0x55));
}

TEST(ThemeId, CompareByteWise) {
  std::vector<unsigned char> a = Sequence(), b = Sequence();
  EXPECT_EQ(CompareThemeId(a.data(), b.data()), 0);
  // The byte was 0x17. As a signed char 0x80 would be negative and the order would turn round, so
  // this also checks that bytes compare unsigned.
  b[23] = 0x80;
  EXPECT_LT(CompareThemeId(a.data(), b.data()), 0);
  EXPECT_GT(CompareThemeId(b.data(), a.data()), 0);
  a[0] = 0xFF;  // the first differing byte decides
  EXPECT_GT(CompareThemeId(a.data(), b.data()), 0);
}

TEST(ThemeId, PrintAndCompareTraceTheDigits) {
  TraceCapture trace("ZEB.theme");
  std::vector<unsigned char> id = Sequence();
  PrintThemeId(id.data());
  CompareThemeId(id.data(), id.data());
  EXPECT_TRUE(trace.Has(std::string("!!! - Theme Id: ") + kDigits));
  // The comparison traces both of its ids, even when they are equal.
  EXPECT_TRUE(trace.Has(std::string("!!! - Theme Id 1: ") + kDigits));
  EXPECT_TRUE(trace.Has(std::string("!!! - Theme Id 2: ") + kDigits));
}

TEST(EventNames, TableAndBounds) {
  EXPECT_STREQ(Events[0], "Bogus");
  EXPECT_STREQ(Events[2], "SEND_REQUEST");
  EXPECT_STREQ(Events[17], "INTERPRET_MESSAGE");
  EXPECT_STREQ(Events[23], "CLOSE_THEME");
  EXPECT_STREQ(EventName(11), "BRIDGE_RCVE_REQUEST");
  // The first index past CLOSE_THEME at 23; the largest 32-bit value must be caught by the same
  // bound.
  EXPECT_STREQ(EventName(24), "Unknown");
  EXPECT_STREQ(EventName(0xFFFFFFFF), "Unknown");
}

TEST(RecordTrace, InflightRecord) {
  TraceCapture trace("ZEB");
  WYDINFLIGHT_4 r;
  // Fields not set below stay zero, and the InitTime expected at the end relies on that: zero
  // prints as the start of the Unix epoch.
  memset(&r, 0, sizeof r);
  r.V = 4;
  r.ET = 99;  // outside the table
  // Numbers are traced in hexadecimal without a prefix, hence the expected 200.
  r.ML = 0x200;
  strcpy(r.S, "Service1");
  strcpy(r.CN, "ClientA");
  memset(r.Tag, 'T', sizeof r.Tag);  // no terminator: printed to its width
  // TS counts seconds and TM adds milliseconds: this value is a midnight in UTC, so the six digits
  // of the time are zeros and 5 becomes the closing 005.
  r.TS = 1077235200;
  r.TM = 5;
  TraceInflight(&r);
  EXPECT_TRUE(trace.Has("!!! - Version         = 4"));
  EXPECT_TRUE(trace.Has("!!! - EventType       = Unknown"));
  EXPECT_TRUE(trace.Has("!!! - MsgLen          = 200"));
  EXPECT_TRUE(trace.Has("!!! - Service         = Service1"));
  EXPECT_TRUE(trace.Has("!!! - Client          = ClientA"));
  EXPECT_TRUE(trace.Has("!!! - Tag             = " + std::string(133, 'T')));
  EXPECT_TRUE(trace.Has("!!! - TimeStamp       = 1040220000000005"));
  EXPECT_TRUE(trace.Has("!!! - InitTime        = 0700101000000000"));
}

TEST(RecordTrace, WorkflowWalksOnlyTheRoutesWithinTheBlock) {
  const size_t routes = 2;
  // The block holds exactly the header and two routes, so reading a third would run past its end.
  std::vector<unsigned char> block(sizeof(WYDWFLOW_5) + routes * sizeof(WYDWROUTE_4));
  auto* flow = reinterpret_cast<WYDWFLOW_5*>(block.data());
  flow->SCN = 1000;  // announces far more routes than are present
  strcpy(flow->Service, "WorkflowSvc");
  for (size_t i = 0; i < routes; ++i) {
    // The accessor returns a pointer to const, but the block behind it is writable, so the cast
    // may be used to fill it.
    auto* route = const_cast<WYDWROUTE_4*>(wydWorkflowRoute(flow, i));
    // The types 10 and 11 appear in the trace as A and B, just as 1000 routes appear as 3E8.
    route->SCRRT = static_cast<uint32_t>(10 + i);
    snprintf(route->SCRTE, sizeof route->SCRTE, "Element%zu", i);
  }
  TraceCapture trace("ZEB.record");
  TraceWorkflow(flow, block.size());
  EXPECT_TRUE(trace.Has("!!! - NumRoutes       = 3E8"));
  EXPECT_TRUE(trace.Has("!!! - Service         = WorkflowSvc"));
  EXPECT_TRUE(trace.Has("!!! - Route Type[0]      = A"));
  EXPECT_TRUE(trace.Has("!!! - TargetElement[1]   = Element1"));
  EXPECT_FALSE(trace.Has("!!! - Route Type[2]      = 0"));
  EXPECT_TRUE(trace.Has("!!! - Only 2 of 1000 routes lie within the block"));

  // Drops the records of the first dump, so that the check for none sees the second call alone.
  trace.Clear();
  TraceWorkflow(flow, sizeof(WYDWFLOW_5) - 1);  // not even a header: nothing
  EXPECT_TRUE(trace.Records().empty());
}

}  // namespace
