// The language service's translations between UTF-8 and Latin-1: results,
// refusals of invalid UTF-8, and never a byte past the target.
#include <gtest/gtest.h>

#include <string>

#include "platform/lng/lng1.h"

namespace {

// Drives LNG1_TranslateString through one helper that packs the returned length, the status and
// the translated bytes into a Translation. The success cases compare all three, and the refusals
// look for -1, the status or both. Every call goes through the helper, so each case also checks
// for writes beyond the room it was given.
struct Translation {
  int rc;
  int status;
  std::string text;
};

// Translates into a target of room bytes followed by guard bytes, and checks
// that the guard is untouched.
Translation Translate(int to, int from, const std::string& source, int room = 64) {
  // The call is told only room, so an overrun of up to 8 bytes lands in memory the string owns and
  // shows as a changed '#'.
  std::string target(static_cast<size_t>(room) + 8, '#');
  int status = -7;
  int rc = LNG1_TranslateString(to, target.data(), room, from, source.data(),
                                static_cast<int>(source.size()), &status, 0, nullptr);
  EXPECT_EQ(target.substr(static_cast<size_t>(room)), std::string(8, '#')) << "wrote past target";
  // A negative rc must not reach substr: -1 cast to size_t would select the whole buffer, guard
  // included.
  return {rc, status, rc >= 0 ? target.substr(0, static_cast<size_t>(rc)) : ""};
}

constexpr int U = LNG1_CP_UTF8;
constexpr int L = LNG1_CP_LATIN1;

TEST(LngTranslate, TranslatesBetweenTheTwoCodePages) {
  struct Case {
    const char* name;
    int to, from;
    // std::string keeps the length, so the NUL case stays 3 bytes long. Each Latin-1 byte above
    // 0x7F becomes two in UTF-8: the first case grows from 7 bytes to 10.
    std::string source, expected;
  } cases[] = {
      {"Latin-1 to UTF-8", U, L, "caf\xE9 \xA0\xFF", "caf\xC3\xA9 \xC2\xA0\xC3\xBF"},
      {"UTF-8 to Latin-1", L, U, "caf\xC3\xA9", "caf\xE9"},
      {"above U+00FF becomes ?", L, U, "\xE2\x82\xAC\xF0\x9F\x98\x80x", "??x"},
      {"UTF-8 checked and copied", U, U, "a\xC3\xA9\xE2\x82\xAC", "a\xC3\xA9\xE2\x82\xAC"},
      {"a NUL byte is a character", U, U, std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Latin-1 copied", L, L, "\x01\xFF", "\x01\xFF"},
      {"empty", U, L, "", ""},
  };
  for (const Case& c : cases) {
    Translation t = Translate(c.to, c.from, c.source);
    EXPECT_EQ(t.rc, static_cast<int>(c.expected.size())) << c.name;
    EXPECT_EQ(t.status, LNG1_OK) << c.name;
    EXPECT_EQ(t.text, c.expected) << c.name;
  }
}

TEST(LngTranslate, InvalidUtf8IsRefused) {
  // In order: a cut-off sequence, a wrong continuation byte, two overlong forms, the surrogate
  // U+D800, U+110000 beyond the last code point, a byte UTF-8 never uses, and a lone continuation
  // byte.
  for (const std::string& bad :
       {std::string("\xC3"), std::string("a\xC3("), std::string("\xC0\x80"),
        std::string("\xE0\x80\xAF"), std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80"),
        std::string("\xFF"), std::string("\x80")}) {
    // UTF-8 to UTF-8 has to validate as well, so it cannot be a plain copy.
    for (int to : {U, L}) {
      Translation t = Translate(to, U, bad);
      EXPECT_EQ(t.rc, -1) << testing::PrintToString(bad);
      EXPECT_EQ(t.status, LNG1_E_INVALID) << testing::PrintToString(bad);
    }
  }
}

TEST(LngTranslate, ATargetTooSmallOrAnUnknownCodePageFails) {
  // Two bytes of E9 need 4 bytes as UTF-8, one more than the room of 3.
  EXPECT_EQ(Translate(U, L, "\xE9\xE9", 3).status, LNG1_E_SPACE);
  EXPECT_EQ(Translate(U, L, "\xE9\xE9", 3).rc, -1);
  EXPECT_EQ(Translate(U, U, "abcd", 3).status, LNG1_E_SPACE);
  EXPECT_EQ(Translate(L, U, "abcd", 3).status, LNG1_E_SPACE);
  EXPECT_EQ(Translate(L, L, "abcd", 3).status, LNG1_E_SPACE);
  // The unknown code page is tried as the source first, then as the target.
  EXPECT_EQ(Translate(U, 1252, "a").status, LNG1_E_CODEPAGE);
  EXPECT_EQ(Translate(37, U, "a").status, LNG1_E_CODEPAGE);
}

}  // namespace
