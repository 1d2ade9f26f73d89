// Theme tag numbering: entries, branches, hops, closes and the free list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exit/exit_tags.h"

namespace {

// Drives ThemeTable::SetTag with hand-built requests and checks the tag and index it writes back,
// along with the holder and branch counts it keeps. Number turns a Step into a request, and the
// tests chain such calls on one table, so the result of a step depends on those before it. Request
// indexes count from 1 while Entry() counts from 0, so Index 1 is Entry(0). Index 0 asks for a new
// theme, except for a build theme, which leaves it at 0.
struct Step {
  uint32_t function;
  uint32_t options;
  uint32_t index;
  const char* tag;
};

// Numbers one step and returns the request as the platform gets it back.
WYDTAGREQUEST Number(ThemeTable& table, const Step& step) {
  WYDTAGREQUEST request{};
  request.Function = step.function;
  request.Options = step.options;
  request.Index = step.index;
  // Bounded by the size of Tag, so a longer text is cut and still ends in a null.
  snprintf(request.Tag, sizeof request.Tag, "%s", step.tag);
  // SetTag rewrites Index and Tag in place, so the returned copy holds the outcome and not the
  // input.
  table.SetTag(&request);
  return request;
}

TEST(ThemeTags, ConversationOfOneTheme) {
  ThemeTable table;
  struct Case {
    Step step;
    uint32_t index;
    const char* tag;
  };
  const Case cases[] = {
      {{WYDCALLTYPE_PUTREQUEST, 0, 0, ""}, 1, "1.0"},
      {{WYDCALLTYPE_GETREQUEST, 0, 1, "1.0"}, 1, "1.1"},
      {{WYDCALLTYPE_PUTRESPONSE, 0, 1, "1.1"}, 1, "1.1.2.0"},
      {{WYDCALLTYPE_PUTREQUEST, WYDSMOPT_PEEK, 1, "x"}, 1, "3.0"},
      {{4, WYDSMOPT_PEEK, 1, "9.9"}, 1, "1.1.4.0"},
      {{4, 0, 1, "2.7"}, 1, "2.8"},
      {{WYDCALLTYPE_CLOSEHANDLE, 0, 1, "2.8"}, 1, "2.8.CLOSETHEME.0"},
  };
  for (const Case& c : cases) {
    WYDTAGREQUEST request = Number(table, c.step);
    EXPECT_EQ(request.Index, c.index) << c.step.tag;
    EXPECT_STREQ(request.Tag, c.tag) << c.step.tag;
  }
  // Still the tag from the get request: neither the later branches nor the hop to 2.8 replaced it.
  EXPECT_STREQ(table.Entry(0).request.Tag, "1.1");
  EXPECT_EQ(table.Entry(0).References, 1u);
  EXPECT_EQ(table.Entry(0).branches, 4u);
}

TEST(ThemeTags, EachThemeCountsItsOwnBranches) {
  ThemeTable table;
  WYDTAGREQUEST first = Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""});
  WYDTAGREQUEST second = Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""});
  EXPECT_EQ(first.Index, 1u);
  EXPECT_EQ(second.Index, 2u);
  EXPECT_STREQ(first.Tag, "1.0");
  EXPECT_STREQ(second.Tag, "1.0");
  EXPECT_EQ(table.Entry(0).References, 1u);
  EXPECT_EQ(table.Entry(0).MaxReferences, 1u);
}

TEST(ThemeTags, HopsWithoutAUsablePeriodGiveZero) {
  const std::pair<const char*, const char*> cases[] = {
      {"2.7", "2.8"}, {"1.1.2.0", "1.1.2.1"}, {"27", "0"}, {"2.", "0"},
      {".5", "0"},    {"3.x", "3.1"},         {"", "0"},
  };
  for (const auto& [tag, next] : cases) {
    // A fresh table per case makes Index 0 open the first entry again, with no counts left from
    // the case before.
    ThemeTable table;
    WYDTAGREQUEST opened = Number(table, {WYDCALLTYPE_GETREQUEST, 0, 0, tag});
    EXPECT_STREQ(opened.Tag, next) << tag;
  }
}

TEST(ThemeTags, PutResponseBranchesOnlyWhenTheThemeHasBranchedOrIsShared) {
  ThemeTable table;
  // A new theme's put response with the close option branches (it is new).
  WYDTAGREQUEST fresh = Number(table, {WYDCALLTYPE_PUTRESPONSE, WYDSMOPT_CLOSETHEME, 0, "4.1"});
  EXPECT_STREQ(fresh.Tag, "4.1.1.0");

  ThemeTable other;
  WYDTAGREQUEST got = Number(other, {WYDCALLTYPE_GETREQUEST, 0, 0, "4.1"});
  ASSERT_STREQ(got.Tag, "4.2");
  // Not new, no branch yet, one holder: a hop.
  WYDTAGREQUEST hop = Number(other, {WYDCALLTYPE_PUTRESPONSE, WYDSMOPT_CLOSETHEME, 1, "4.2"});
  EXPECT_STREQ(hop.Tag, "4.3");
}

TEST(ThemeTags, BuildThemeAddsHoldersWithoutTagging) {
  ThemeTable table;
  // With Index 0 a build theme opens no entry: index and tag come back unchanged and entry 0 stays
  // without a holder.
  WYDTAGREQUEST resurrected = Number(table, {WYDCALLTYPE_BUILDTHEME, 0, 0, "5.5"});
  EXPECT_EQ(resurrected.Index, 0u);
  EXPECT_STREQ(resurrected.Tag, "5.5");
  EXPECT_EQ(table.Entry(0).References, 0u);

  ASSERT_STREQ(Number(table, {WYDCALLTYPE_GETREQUEST, 0, 0, "1.0"}).Tag, "1.1");
  // The peek option keeps the build theme from adding a holder, so the count stays at 1 until the
  // plain one below raises it to 2.
  WYDTAGREQUEST optioned = Number(table, {WYDCALLTYPE_BUILDTHEME, WYDSMOPT_PEEK, 1, "1.1"});
  EXPECT_STREQ(optioned.Tag, "1.1");
  EXPECT_EQ(table.Entry(0).References, 1u);
  WYDTAGREQUEST built = Number(table, {WYDCALLTYPE_BUILDTHEME, 0, 1, "1.1"});
  EXPECT_STREQ(built.Tag, "1.1");
  EXPECT_EQ(table.Entry(0).References, 2u);
  EXPECT_EQ(table.Entry(0).MaxReferences, 2u);

  // A put response of a theme with two holders branches, and one holder goes.
  WYDTAGREQUEST response = Number(table, {WYDCALLTYPE_PUTRESPONSE, WYDSMOPT_CLOSETHEME, 1, "1.1"});
  EXPECT_STREQ(response.Tag, "1.1.1.0");
  EXPECT_EQ(table.Entry(0).References, 1u);
}

TEST(ThemeTags, CloseThemeFreesTheEntryAtTheLastHolder) {
  ThemeTable table;
  Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""});
  WYDTAGREQUEST closed = Number(table, {WYDCALLTYPE_CLOSEHANDLE, WYDSMOPT_CLOSETHEME, 1, "1.0"});
  EXPECT_STREQ(closed.Tag, "1.0.CLOSETHEME.0");
  // The request keeps its index even though this close released the entry.
  EXPECT_EQ(closed.Index, 1u);
  EXPECT_EQ(table.Entry(0).References, 0u);
  // Entry 0 went to the tail: the next themes take 1 to 9 first, then 0.
  for (uint32_t expected = 2; expected <= 10; ++expected)
    EXPECT_EQ(Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""}).Index, expected);
  EXPECT_EQ(Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""}).Index, 1u);
  EXPECT_EQ(table.Capacity(), 10u);
}

TEST(ThemeTags, ElevenThemesGrowTheTableAndFreedEntriesComeBackInReleaseOrder) {
  ThemeTable table;
  for (uint32_t i = 0; i < 11; ++i) Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""});
  // The first ten themes fill entries 0 to 9, and the eleventh finds no free one and adds ten
  // more.
  EXPECT_EQ(table.Capacity(), 20u);
  // Index 4 is entry 3 and the next line's index 1 is entry 0, so they join the free list in the
  // order 3, 0.
  Number(table, {WYDCALLTYPE_TERMINATE, WYDSMOPT_CLOSETHEME, 4, "1.0"});
  Number(table, {WYDCALLTYPE_TERMINATE, WYDSMOPT_CLOSETHEME, 1, "1.0"});
  std::vector<uint32_t> handedOut;
  for (int i = 0; i < 11; ++i)
    handedOut.push_back(Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""}).Index - 1);
  // Entries 11 to 19 were still free from the growth and go first, then the two released ones.
  // That empties the list, so the next theme grows the table to 30 and gets entry 20, index 21.
  const std::vector<uint32_t> expected = {11, 12, 13, 14, 15, 16, 17, 18, 19, 3, 0};
  EXPECT_EQ(handedOut, expected);
  EXPECT_EQ(Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""}).Index, 21u);
  EXPECT_EQ(table.Capacity(), 30u);
}

// The platform may hand back an Index whose theme has been released (or
// never opened): the step is numbered as usual, but it neither adds a holder
// nor releases the entry again.
TEST(ThemeTags, AStepOfAReleasedThemeIsNumberedButHoldsNothing) {
  ThemeTable table;
  Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""});
  Number(table, {WYDCALLTYPE_CLOSEHANDLE, WYDSMOPT_CLOSETHEME, 1, "1.0"});
  struct Case {
    Step step;
    const char* tag;
  };
  // The put response hops from 1.2 to 1.3 since the released theme has neither a branch nor a
  // second holder. The put request after it gets 1.0, so the count had gone back to zero at the
  // release.
  const Case cases[] = {
      {{WYDCALLTYPE_GETREQUEST, 0, 3, "1.1"}, "1.2"},  // never opened
      {{WYDCALLTYPE_GETREQUEST, 0, 1, "1.1"}, "1.2"},
      {{WYDCALLTYPE_CLOSEHANDLE, WYDSMOPT_CLOSETHEME, 1, "1.2"}, "1.2.CLOSETHEME.0"},
      {{WYDCALLTYPE_PUTRESPONSE, WYDSMOPT_CLOSETHEME, 1, "1.2"}, "1.3"},
      {{WYDCALLTYPE_PUTREQUEST, WYDSMOPT_CLOSETHEME, 1, "1.2"}, "1.0"},
      {{WYDCALLTYPE_BUILDTHEME, 0, 1, "1.0"}, "1.0"},  // would resurrect it
  };
  for (const Case& c : cases) {
    WYDTAGREQUEST request = Number(table, c.step);
    EXPECT_EQ(request.Index, c.step.index) << c.step.tag;
    EXPECT_STREQ(request.Tag, c.tag) << c.step.tag;
  }
  EXPECT_EQ(table.Entry(0).References, 0u);
  EXPECT_EQ(table.Entry(0).MaxReferences, 0u);
  EXPECT_EQ(table.Entry(2).References, 0u);
  // Entry 0 is on the free list once: ten new themes take 1..9 and 0, the
  // eleventh grows the table. The theme that takes entry 0 counts its
  // branches from 1.
  for (int i = 0; i < 9; ++i) Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""});
  WYDTAGREQUEST reused = Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""});
  EXPECT_EQ(reused.Index, 1u);
  EXPECT_STREQ(reused.Tag, "1.0");
  EXPECT_EQ(table.Capacity(), 10u);
  EXPECT_EQ(Number(table, {WYDCALLTYPE_PUTREQUEST, 0, 0, ""}).Index, 11u);
}

TEST(ThemeTags, IndexesPastTheTableChangeNothing) {
  ThemeTable table;
  // With ten entries, index 10 is the last one inside the table. 11 is the first past it, and the
  // other is the largest 32-bit value.
  for (uint32_t index : {11u, 0xFFFFFFFFu}) {
    WYDTAGREQUEST request = Number(table, {WYDCALLTYPE_GETREQUEST, 0, index, "1.0"});
    EXPECT_EQ(request.Index, index);
    EXPECT_STREQ(request.Tag, "1.0");
  }
  EXPECT_EQ(table.Capacity(), 10u);
}

TEST(ThemeTags, LongTagsAreCutTo135Characters) {
  ThemeTable table;
  // The 130 characters and the 13 of .CLOSETHEME.0 would make 143. The cut at 135 drops the last
  // eight, so the tag ends in .CLOS.
  std::string tag(130, '7');
  tag[1] = '.';
  WYDTAGREQUEST request = Number(table, {WYDCALLTYPE_CLOSEHANDLE, 0, 0, tag.c_str()});
  EXPECT_EQ(strlen(request.Tag), 135u);
  EXPECT_EQ(std::string(request.Tag), (tag + ".CLOSETHEME.0").substr(0, 135));
}

}  // namespace
