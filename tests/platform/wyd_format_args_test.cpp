// Trace argument formatting.
#include <gtest/gtest.h>

#include <string>

#include "platform/wyd/format_args.h"

namespace {

// The formatted text belongs to the caller and goes back through wydFreeFormatMem; the # flag puts
// 0x before the ff of 255.
TEST(WydFormatArgs, FormatsAsPrintf) {
  char* text = wydFormatArgs("%s=%d %#x", "count", 12, 255u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "count=12 0xff");
  wydFreeFormatMem(text);
}

TEST(WydFormatArgs, LongTextsArriveWhole) {
  // With the brackets 10002 characters, so a cut at any smaller buffer fails.
  std::string value(10000, 'v');
  char* text = wydFormatArgs("[%s]", value.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "[" + value + "]");
  wydFreeFormatMem(text);
}

}  // namespace
