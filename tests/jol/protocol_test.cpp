// Words, escapes and hexadecimal of the control channel.
#include <gtest/gtest.h>

#include "platform/jol/control_protocol.h"

namespace {

// Checks that words quoted with QuoteWord come back unchanged from SplitWords, that malformed
// lines are refused with an error text, and that EscapeText, ToHex and FromHex give exact results
// for bytes outside printable ASCII.
TEST(Protocol, WordsSurviveQuoting) {
  const std::string words[] = {"plain", "", "two words", "quote\"d", "back\\slash",
                               std::string("nul\0byte", 8), "tab\tline\nreturn\r",
                               "\xe9t\xe9", "-f"};
  std::string line;
  // The empty word must leave a quoted trace in the line; otherwise the split would return one
  // word fewer than went in.
  for (const std::string& word : words) line += jol::QuoteWord(word) + " ";
  std::vector<std::string> split;
  std::string error;
  ASSERT_TRUE(jol::SplitWords(line, &split, &error)) << error;
  EXPECT_EQ(split, std::vector<std::string>(std::begin(words), std::end(words)));
  EXPECT_EQ(jol::QuoteWord("plain"), "plain");
  EXPECT_EQ(jol::QuoteWord("a b"), "\"a b\"");
}

TEST(Protocol, MalformedLinesAreRefused) {
  const char* lines[] = {"open \"unterminated", "open \"bad\\q\"", "x \"\\x4\"",
                         "x \"ab\"cd", "x \"ends with \\"};
  for (const char* line : lines) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(jol::SplitWords(line, &words, &error)) << line;
    EXPECT_FALSE(error.empty());
  }
  std::vector<std::string> words;
  std::string error;
  ASSERT_TRUE(jol::SplitWords("  spaced   out  ", &words, &error));
  EXPECT_EQ(words, (std::vector<std::string>{"spaced", "out"}));
}

TEST(Protocol, EscapesAndHexadecimal) {
  EXPECT_EQ(jol::EscapeText("a\\b\x01\xff c"), "a\\\\b\\x01\\xff c");
  // The length is given because the leading NUL would otherwise end the string at once.
  std::string bytes("\x00\x7f\x80\xff", 4);
  EXPECT_EQ(jol::ToHex(bytes.data(), bytes.size()), "007f80ff");
  std::string back;
  ASSERT_TRUE(jol::FromHex("007F80ff", &back));
  EXPECT_EQ(back, bytes);
  // Three digits do not make whole bytes, and z is no hexadecimal digit.
  EXPECT_FALSE(jol::FromHex("abc", &back));
  EXPECT_FALSE(jol::FromHex("zz", &back));
}

}  // namespace
