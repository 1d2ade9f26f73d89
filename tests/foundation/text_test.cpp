// Blank-padded fields, argument vectors and platform names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/zeb_text.h"

namespace {

// A field of width characters followed by a guard that must stay untouched.
std::string Field(const std::string& initial, size_t width) {
  std::string f = initial;
  // The resize cuts as well as fills: "XXXXXXXX" with width 6 becomes six X and the guard, while
  // "ab" with width 6 becomes "ab", four NULs and the guard.
  f.resize(width, '\0');
  return f + "#";
}

TEST(FixedFields, CopyAndPad) {
  // The width limits what is written and textMax what is taken from the text: "abcdefgh" with 6
  // and 2 gives "ab" and four blanks. The empty text with a textMax of 10 shows that its
  // terminator ends the copy earlier.
  const struct {
    const char* text;
    unsigned long width, textMax;
    const char* want;
  } cases[] = {
      {"abc", 6, 3, "abc   "},
      {"abcdefgh", 6, 8, "abcdef"},
      {"abcdefgh", 6, 2, "ab    "},
      {"abcdef", 6, 6, "abcdef"},
      {"", 4, 10, "    "},
      {"abc", 0, 3, ""},
  };
  for (const auto& k : cases) {
    // Starting from X shows that the padding is really written; a field left alone would keep its
    // X.
    std::string f = Field("XXXXXXXX", k.width);
    CopyAndPad(f.data(), k.text, k.width, k.textMax);
    EXPECT_EQ(f, std::string(k.want) + "#") << k.text << " width " << k.width;
  }
}

TEST(FixedFields, ConcatAndPad) {
  const struct {
    const char* field;
    const char* text;
    unsigned long width;
    const char* want;
  } cases[] = {
      {"abc   ", "de", 6, "abcde "},
      {"ab cd ", "xy", 6, "abxy  "},   // continued from the first blank
      {"abcdef", "xy", 6, "abcdef"},   // full: nothing fits
      {"      ", "hello!!", 6, "hello!"},
  };
  for (const auto& k : cases) {
    std::string f = Field(k.field, k.width);
    ConcatAndPad(f.data(), k.text, k.width, strlen(k.text));
    EXPECT_EQ(f, std::string(k.want) + "#") << k.field << " + " << k.text;
  }
  std::string f = Field("ab", 6);  // "ab" and NULs: continued after "ab"
  ConcatAndPad(f.data(), "c", 6, 1);
  EXPECT_EQ(f, "abc   #");
}

TEST(FixedFields, ConvertScoreToBlank) {
  // The array has ten bytes, the literal's own terminator included. Conversion stops at the NUL in
  // the middle, so the score behind it stays although the length covers it.
  char text[] = "a_b__c\0_d";
  ConvertScoreToBlank(text, sizeof text);
  EXPECT_EQ(std::string(text, sizeof text - 1), std::string("a b  c\0_d", 9));
  char limited[] = "a_b_c";
  // A length of 2 covers "a_" only, so the second score is kept.
  ConvertScoreToBlank(limited, 2);
  EXPECT_STREQ(limited, "a b_c");
}

TEST(FixedFields, EnvToString) {
  const struct {
    unsigned long code;
    const char* want;
  } cases[] = {
      {0x1000000, "Intel Unknown   "}, {0x1010000, "Windows NT      "},
      {0x1020000, "Windows 95/98   "}, {0x2000000, "Unix Unknown    "},
      {0x2010000, "Unix AIX        "}, {0x2020000, "Unix HP         "},
      {0x2040000, "Unix Sun        "}, {0x2080000, "Unix HP         "},
      {0x2100000, "Unix Tru64      "}, {0x4000000, "MVS Unknown     "},
      {0x4010000, "MVS CICS        "}, {0x4020000, "MVS Batch       "},
      {0x3000000, "Unknown         "}, {0, "Unknown         "},
  };
  for (const auto& k : cases) {
    // The field starts as NULs, so the blanks after each name must come from EnvToString. The code
    // 0x3000000 joins the bits of the Intel and Unix families and matches neither.
    std::string f = Field("", 16);
    EnvToString(k.code, f.data(), 16);
    EXPECT_EQ(f, std::string(k.want) + "#") << std::hex << k.code;
  }
  std::string narrow = Field("", 4);
  // The name is cut to the width with no terminator added, which would have overwritten the guard.
  EnvToString(0x1010000, narrow.data(), 4);
  EXPECT_EQ(narrow, "Wind#");
}

// The capacity counts all entries of the vector: 4 leaves room for the program name, two words and
// the closing null.
struct ArgsCase {
  const char* text;
  int capacity;
  std::vector<std::string> want;  // without the terminating null
};

TEST(ArgumentVector, ConstructArgs) {
  const ArgsCase cases[] = {
      {"  -stop  abc ", 256, {"x", "-stop", "abc"}},
      {"", 256, {"x"}},
      {"     ", 256, {"x"}},
      {"one", 256, {"x", "one"}},
      {"a\tb c", 256, {"x", "a\tb", "c"}},  // only the blank separates
      {"a b c d", 4, {"x", "a", "b"}},       // room for two words only
      {"a b", 2, {"x"}},
  };
  for (const ArgsCase& k : cases) {
    std::string text = k.text;
    // One entry more than ConstructArgs is told about; the last holds a guard pointer that must
    // still be there afterwards.
    std::vector<char*> argv(k.capacity + 1, nullptr);
    char guard[] = "guard";
    argv[k.capacity] = guard;
    int count = ConstructArgs(text.data(), "x", argv.data(), k.capacity);
    // Stops here on a wrong count, since the loop below indexes both vectors with it.
    ASSERT_EQ(count, static_cast<int>(k.want.size())) << '"' << k.text << '"';
    for (int i = 0; i < count; ++i) EXPECT_EQ(argv[i], k.want[i]);
    EXPECT_EQ(argv[count], nullptr);
    EXPECT_EQ(argv[k.capacity], guard);
  }
}

TEST(ArgumentVector, TakesAtMost254WordsInto256Entries) {
  std::string text;
  // With 256 entries, the name and the null leave 254 words, w0 to w253; the other 46 are dropped,
  // and the count of 255 leaves out the null.
  for (int i = 0; i < 300; ++i) text += 'w' + std::to_string(i) + ' ';
  char* argv[257];
  char guard[] = "guard";
  argv[256] = guard;
  int count = ConstructArgs(text.data(), "zebapipe", argv, 256);
  EXPECT_EQ(count, 255);
  EXPECT_STREQ(argv[0], "zebapipe");
  EXPECT_STREQ(argv[254], "w253");
  EXPECT_EQ(argv[255], nullptr);
  EXPECT_EQ(argv[256], guard);
}

TEST(ArgumentVector, TinyCapacities) {
  char text[] = "a b";
  // The entry starts non-null so that the check proves the null was written. With capacity 0 there
  // is no room even for that, and a null vector is accepted.
  char* one[1] = {text};
  EXPECT_EQ(ConstructArgs(text, "x", one, 1), 0);
  EXPECT_EQ(one[0], nullptr);
  EXPECT_EQ(ConstructArgs(text, "x", nullptr, 0), 0);
}

}  // namespace
