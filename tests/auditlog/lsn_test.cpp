// Log sequence numbers: 64-bit arithmetic with carry and borrow between the
// words, and in-place subtraction that never goes below zero.
#include <gtest/gtest.h>

#include "auditlog/zebu_lsn.h"

namespace {

struct Words {
  uint32_t high, low;
};

// The words are checked apart, so a failure shows which half of the number is wrong.
void ExpectWords(const CLsn& lsn, Words words) {
  EXPECT_EQ(lsn.high(), words.high);
  EXPECT_EQ(lsn.low(), words.low);
}

TEST(Lsn, CarryAndBorrowBetweenTheWords) {
  // The binary operators wrap at 64 bits: 0 - 1 gives FFFFFFFF in both words. CLsn(-1) differs,
  // since its argument fills just the low word and is not sign-extended.
  struct Case {
    const char* name;
    CLsn result;
    Words expected;
  } cases[] = {
      {"0:FFFFFFFF + 1", CLsn(0u, 0xFFFFFFFF) + 1u, {1, 0}},
      {"FFFFFFFF:FFFFFFFF + 1", CLsn(0xFFFFFFFF, 0xFFFFFFFF) + 1, {0, 0}},
      {"1:00000000 - 1", CLsn(1, 0) - 1u, {0, 0xFFFFFFFF}},
      {"Subtract", CLsn(1, 0).Subtract(1), {0, 0xFFFFFFFF}},
      {"0 - 1", CLsn(0) - 1, {0xFFFFFFFF, 0xFFFFFFFF}},
      {"two-word sum", CLsn(1, 0xFFFFFFF0) + CLsn(2, 0x20), {4, 0x10}},
      {"two-word difference", CLsn(2, 0x10) - CLsn(1, 0x20), {0, 0xFFFFFFF0}},
      {"CLsn(-1)", CLsn(-1), {0, 0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectWords(c.result, c.expected);
  }
}

TEST(Lsn, InPlaceArithmetic) {
  CLsn lsn(0u, 0xFFFFFFFF);
  ++lsn;
  ExpectWords(lsn, {1, 0});
  lsn += CLsn(0u, 5);
  ExpectWords(lsn, {1, 5});
  --lsn;
  ExpectWords(lsn, {1, 4});

  // Unlike the binary minus, -= leaves the value as it is when the subtrahend is larger. In the
  // last row 0 - 5 leaves FFFFFFFB in the low word, and the borrow takes the high word from 2 - 1
  // to 0.
  struct Case {
    Words start;
    Words subtrahend;
    Words expected;
  } cases[] = {
      {{0, 3}, {0, 5}, {0, 3}},           // would go below zero: unchanged
      {{1, 3}, {0, 5}, {0, 0xFFFFFFFE}},  // borrow from the high word
      {{0, 0xFFFFFFFF}, {1, 0}, {0, 0xFFFFFFFF}},
      {{2, 0}, {1, 5}, {0, 0xFFFFFFFB}},
  };
  for (const Case& c : cases) {
    CLsn value(c.start.high, c.start.low);
    value -= CLsn(c.subtrahend.high, c.subtrahend.low);
    ExpectWords(value, c.expected);
  }
  CLsn small(0u, 3);
  small.SubtractSelf(5);
  ExpectWords(small, {0, 3});
}

TEST(Lsn, ComparesAsOneUnsignedValue) {
  const CLsn high(1, 0);
  EXPECT_TRUE(CLsn(1, 2) != CLsn(1, 3));
  EXPECT_TRUE(CLsn(1, 2) != CLsn(2, 2));
  EXPECT_TRUE(CLsn(1, 0) > CLsn(0u, 0xFFFFFFFF));
  // The low word of high is 0, so a comparison that ignored the high word would fail these three.
  EXPECT_TRUE(high > 5u);
  EXPECT_FALSE(high < 5);
  EXPECT_FALSE(high == 0);
  EXPECT_TRUE(CLsn(-1) == -1);
  EXPECT_TRUE(CLsn(0u, 7) >= 7);
  // With the high word set, the narrowing gives 0, not the low word 7.
  EXPECT_EQ(static_cast<uint32_t>(CLsn(1, 7)), 0u);
  EXPECT_EQ(static_cast<uint32_t>(CLsn(0u, 7)), 7u);
  // The upper bound comes first, then the lower.
  EXPECT_TRUE(CLsn(0u, 5).Between(CLsn(0u, 9), CLsn(0u, 3)));
  EXPECT_FALSE(CLsn(1, 0).Between(CLsn(0u, 9), CLsn(0u, 3)));

  unsigned char bytes[8];
  uint32_t words[2] = {0x12, 0x34};
  // The high word comes first, each word in the machine's own byte order.
  memcpy(bytes, words, sizeof bytes);
  CLsn set(0);
  set.Set(bytes);
  ExpectWords(set, {0x12, 0x34});
}

}  // namespace
