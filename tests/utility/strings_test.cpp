// The utility's text class and lists at their edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auditlog/zebu_string.h"
#include "utility/zebu_list.h"

namespace {

// Checks the text class by comparing its results as C strings, and the list by the addresses of
// the items it holds. The list keeps the caller's pointers, so items may live on the stack as long
// as removal is not asked to delete them. An iterator has a position before the first item, the
// head, where a new walk, a finished walk and a failed find all stand; calling the iterator steps
// from there.
TEST(Text, StripUpperCaseAndConcatenate) {
  struct Strip {
    const char* text;
    RWCString::stripType type;
    const char* result;
  } strips[] = {
      {"  PRINT  ", RWCString::stripBoth, "PRINT"},
      {"    ", RWCString::stripBoth, ""},
      {"", RWCString::stripTrailing, ""},
      {"  a  ", RWCString::stripLeading, "a  "},
      {"  a  ", RWCString::stripTrailing, "  a"},
      {"  a  ", static_cast<RWCString::stripType>(4), "  a  "},
  };
  // The last case passes a strip type outside the enumeration, which leaves the text as it was.
  for (const Strip& s : strips) {
    RWCString text(s.text);
    text.strip(s.type, ' ');
    EXPECT_STREQ(text, s.result) << '"' << s.text << '"';
  }
  RWCString upper("where(type=get) 1.");
  upper.toUpper();
  EXPECT_STREQ(upper, "WHERE(TYPE=GET) 1.");
  EXPECT_STREQ(RWCString("a") + RWCString(""), "a");
  EXPECT_STREQ(RWCString("") + RWCString(""), "");
  EXPECT_STREQ("root" + RWCString("/log"), "root/log");
  RWCString path("dir");
  path += '/';
  path += "name";
  EXPECT_STREQ(path, "dir/name");
}

TEST(Text, Index) {
  // The start is where a match may begin, and the result counts from the front of the text: "and"
  // lies at 2 in "x and y", so a search from 3 misses it, while "c" from 2 is found at 2. A start
  // equal to the length finds nothing, and so does an unknown compare mode.
  struct Case {
    const char* text;
    const char* pattern;
    unsigned len;
    unsigned start;
    RWCString::caseCompare cmp;
    unsigned result;
  } cases[] = {
      {"x and y", "AND", 3, 0, RWCString::caseIgnore, 2},
      {"x and y", "AND", 3, 0, RWCString::caseExact, RWCString::NOT_FOUND},
      {"x and y", "and", 3, 3, RWCString::caseExact, RWCString::NOT_FOUND},
      {"abc", "c", 1, 3, RWCString::caseExact, RWCString::NOT_FOUND},
      {"abc", "c", 1, 2, RWCString::caseExact, 2},
      {"abc", "a", 1, 0, static_cast<RWCString::caseCompare>(2), RWCString::NOT_FOUND},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RWCString(c.text).index(c.pattern, c.len, c.start, c.cmp), c.result) << c.text << " " << c.pattern;
}

struct Item {
  int value;
};

TEST(List, PositionsAndRemoval) {
  zDblList<Item> list;
  EXPECT_EQ(list.nthNode(0), nullptr);
  Item a{1}, b{2}, c{3}, outside{9};
  for (Item* item : {&a, &b, &c}) list.append(item);
  EXPECT_EQ(list.nthNode(0), &a);
  EXPECT_EQ(list.nthNode(2), &c);
  EXPECT_EQ(list.nthNode(3), nullptr);
  EXPECT_EQ(list.nthNode(-1), nullptr);
  EXPECT_EQ(list.findAndRemove(&outside), 0);
  EXPECT_EQ(list.count(), 3);

  zDListIter<Item> reverse(list);
  reverse.setReverse(true);
  // Position 3 is past the last of three items, so the jump is refused.
  EXPECT_EQ(reverse.jumpTo(3), 0);
  EXPECT_EQ(reverse.jumpTo(0), 1);  // counts forwards, walks backwards
  EXPECT_EQ(reverse(), nullptr);    // before the first item: the head
  EXPECT_EQ(reverse(), &c);

  zDListIter<Item> walk(list);
  walk.remove();  // at the head: nothing happens
  EXPECT_EQ(list.count(), 3);
  std::vector<int> seen;
  for (Item* item = walk(); item != nullptr; item = walk()) {
    seen.push_back(item->value);
    // Removing the item the walk stands on must not break the walk: the next step still reaches 3.
    if (item->value == 2) walk.remove();
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.nthNode(1), &c);
  EXPECT_EQ(walk(), &a);  // a finished walk starts again

  // The walk now stands on the last item, so its next step ends it.
  walk.find(&c);
  EXPECT_EQ(walk(), nullptr);
  // From the head (where a failed find stands), a walk that removes every
  // item it reaches empties the list.
  walk.find(&outside);
  while (walk() != nullptr) walk.remove();
  EXPECT_EQ(list.count(), 0);
}

TEST(List, OwnsItemsOnlyWhenAsked) {
  zDblList<std::string> list;
  std::string kept = "kept";
  list.append(&kept);
  // With false the items are just unlinked; deleting kept, a local variable, would be an error.
  list.removeAll(false);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(kept, "kept");
  list.append(new std::string("owned"));
  list.removeAll(true);  // ASan reports a leak or a double free here otherwise
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
