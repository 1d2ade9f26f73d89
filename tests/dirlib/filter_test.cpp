// Search filters: parsing, printing, the wildcard matcher and evaluation.
#include "diragent/dirlib/filter.h"
#include "diragent/dirlib/wildcard_correlation.h"
#include "diragent/dirlib/wildcard_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace wytds {
namespace {

TEST(Filter, ParsesValidFilters) {
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"(cn=a)", "(cn=a)"},
      {" ( cn =a) ", "(cn=a)"},
      {"(&(a=1)(b=2))", "(&(a=1)(b=2))"},
      {"(|(a=1))", "(|(a=1))"},
      {"(!(a=1))", "(!(a=1))"},
      {"((a=1))", "(a=1)"},
      {"( & ( a=1 ) ( ! ( b=2) ) )", "(&(a=1 )(!(b=2)))"},
      {"(&(a=1)(!(b=2)))", "(&(a=1)(!(b=2)))"},
      {"(object_class=*)", "(object_class=*)"},
      {"(x500name=*)", "(x500name=*)"},
      {"(ibm-slapdVersion=5*)", "(ibm-slapdVersion=5*)"},
      {"(n>=5)", "(n>=5)"},
      {"(n<=5)", "(n<=5)"},
      {"(cn~=john smith)", "(cn~=john smith)"},
      {"(cn=a\\)b)", "(cn=a\\)b)"},
      {"(cn=a\\\\)", "(cn=a\\\\)"},
      {"(cn=)", "(cn=)"},
      {"(|(&(a=1)(b=2))(c=3)(!(|(d=4)(e=5))))", "(|(&(a=1)(b=2))(c=3)(!(|(d=4)(e=5))))"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<DFilter> f = DFilter::unparseFilter(c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_STREQ(f->ToString().get(), c.printed) << c.text;
    std::unique_ptr<DFilter> again = DFilter::unparseFilter(f->ToString().get());
    ASSERT_TRUE(again) << c.text;
    EXPECT_STREQ(again->ToString().get(), c.printed) << "reprinted " << c.text;
  }
}

TEST(Filter, RefusesInvalidFilters) {
  for (const char* text : {"", "cn=a", "(cn=a) x", "(&)", "(|)", "(cn)", "(-x=1)", "(!a=1)", "(ou;binary=x)",
                           "(cn=a", "((cn=a)", "(&(a=1)x)", "(cn=a\\)", "(=a)", "(cn!=a)", "(cn=a))"}) {
    EXPECT_FALSE(DFilter::unparseFilter(text)) << text;
  }
  EXPECT_FALSE(DFilter::unparseFilter(nullptr));
}

TEST(Filter, RefusesNestingBeyondItsLimit) {
  std::string deep = std::string(100000, '(') + "a=1" + std::string(100000, ')');
  EXPECT_FALSE(DFilter::unparseFilter(deep.c_str()));
  std::string nested = std::string(50, '(') + "a=1" + std::string(50, ')');
  EXPECT_TRUE(DFilter::unparseFilter(nested.c_str()));
}

TEST(Filter, ItemsKeepTheirValueAsWritten) {
  const struct {
    const char* text;
    item_type type;
    const char* name;
    const char* value;
  } cases[] = {
      {"(cn= a)", ITEM_EQUAL, "cn", " a"},       {"(cn=a )", ITEM_EQUAL, "cn", "a "},
      {"(cn=a\\)b)", ITEM_EQUAL, "cn", "a\\)b"}, {"(cn=a\\\\)", ITEM_EQUAL, "cn", "a\\\\"},
      {"(n>=5)", ITEM_GREATER_OR_EQUAL, "n", "5"}, {"(n<=5)", ITEM_LESS_OR_EQUAL, "n", "5"},
      {"(n~=x)", ITEM_APPROX, "n", "x"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<DFilter> f = DFilter::unparseFilter(c.text);
    ASSERT_TRUE(f) << c.text;
    ASSERT_EQ(f->getType(), FILTER_ITEM);
    EXPECT_EQ(f->getItem()->getType(), c.type) << c.text;
    EXPECT_EQ(f->getItem()->getName(), c.name) << c.text;
    EXPECT_EQ(f->getItem()->getValue(), c.value) << c.text;
  }
  EXPECT_STREQ(DFilterItem(static_cast<item_type>(9), "a", "b").ToString().get(), "");
}

struct MatchCase {
  const char* value;
  const char* pattern;
  int expected;
};

TEST(Match, Table) {
  const MatchCase cases[] = {
      // Whole values.
      {"abc", "abc", 1}, {"abc", "ABC", 1}, {"ABC", "abc", 1}, {"abc", "a*", 1}, {"abc", "*c", 1},
      {"abc", "a?c", 1}, {"abc", "?bc", 1}, {"abc", "**", 1}, {"abc", "*", 1}, {"", "*", 1},
      {"abc", "ab", 0}, {"abc", "abcd", 0}, {"abc", "b", 0}, {"abc", "bc", 0}, {"abc", "????", 0},
      // Words.
      {"abc def", "def", 1}, {"abc def", "abc", 1}, {"abc def", "d*", 1}, {"abc def", "de", 0},
      {"abc def", "ef", 0}, {"abc def", "bc", 0}, {"abc def", "abc def", 1},
      {"hello world", "hello w*", 1}, {"hello world", "w*d", 1}, {"hello world", "*world", 1},
      {"hello world", "?ello", 1}, {"hello world", "o w", 0}, {"hello world", "lo", 0},
      {"a b c", "b", 1}, {"abc abc", "abc", 1}, {"abcabc", "abc", 0}, {"abcabc", "*abc", 1},
      {"a  b", "a b", 0},
      // '?' never matches a blank.
      {"a b", "a?b", 0}, {"a b", "a?", 0}, {"ab", "a?", 1}, {"a b", "a*b", 1},
      // Repeated characters are never collapsed.
      {"aab", "ab", 0}, {"aaab", "ab", 0}, {"aabb", "ab", 0}, {"abb", "ab", 0}, {"aa", "a", 0},
      {"aaa", "a", 0}, {"xyy", "xy", 0}, {"aab", "aab", 1}, {"aab", "a*b", 1}, {"aa", "aa", 1},
      // '*' tries every continuation.
      {"mississippi", "m*ssippi", 1}, {"mississippi", "*sip*", 1}, {"mississippi", "mis*is*ip*i", 1},
      {"mississippi", "m*x", 0}, {"abcd", "a*d", 1}, {"abcd", "a*c", 0}, {"abcbd", "a*bd", 1},
      {"abcbd", "a*b*d", 1}, {"abcbc", "a*bd", 0}, {"ab ab cd", "ab*cd", 1},
      // Escapes.
      {"a*c", "a\\*c", 1}, {"abc", "a\\*c", 0}, {"a\\b", "a\\\\b", 1}, {"abc", "a\\bc", 1},
      {"a?c", "a\\?c", 1}, {"abc", "a\\?c", 0}, {"a)b", "a\\)b", 1},
      // Empty patterns and values.
      {"", "", 1}, {" abc", "", 1}, {"abc", "", 0}, {"", "a", 0},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(match(c.value, c.pattern), c.expected) << "'" << c.value << "' with '" << c.pattern << "'";
  }
  EXPECT_EQ(match(nullptr, "*"), 0);
  EXPECT_EQ(match("a", nullptr), 0);
}

// The matcher's rule written plainly: some run of the value that starts at
// a word start and ends at a word end is covered by the whole pattern, '*'
// covering any characters and '?' any one but a blank.
bool Covers(std::string_view value, size_t at, std::string_view pattern) {
  if (pattern.empty()) return at == value.size() || value[at] == ' ';
  if (pattern[0] == '*') {
    for (size_t next = at; next <= value.size(); ++next) {
      if (Covers(value, next, pattern.substr(1))) return true;
    }
    return false;
  }
  if (at == value.size()) return false;
  if (pattern[0] == '?') return value[at] != ' ' && Covers(value, at + 1, pattern.substr(1));
  size_t length = pattern[0] == '\\' && pattern.size() > 1 ? 2 : 1;
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  return fold(value[at]) == fold(pattern[length - 1]) && Covers(value, at + 1, pattern.substr(length));
}

int Reference(std::string_view value, std::string_view pattern) {
  for (size_t at = 0; at <= value.size(); ++at) {
    if ((at == 0 || value[at - 1] == ' ') && Covers(value, at, pattern)) return 1;
  }
  return 0;
}

TEST(Match, AgreesWithThePlainRuleOnRandomTexts) {
  std::mt19937 random(41);
  auto text = [&](const char* alphabet, size_t longest) {
    std::string t(random() % (longest + 1), ' ');
    for (char& c : t) c = alphabet[random() % std::strlen(alphabet)];
    return t;
  };
  int matched = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string value = text("aaAbb  \t*?\\", 14);
    std::string pattern = text("aAab ??*\\", 8);
    ASSERT_EQ(match(value.c_str(), pattern.c_str()), Reference(value, pattern))
        << "'" << value << "' with '" << pattern << "'";
    matched += Reference(value, pattern);
  }
  EXPECT_GT(matched, 5000);
}

// Long parts that mix letters, blanks and '?': pieces of the value with
// '?'s put in, one letter changed now and then, a '*' before or after.
TEST(Match, LongPartsOfLettersAndAnyAgreeWithThePlainRule) {
  std::mt19937 random(43);
  int matched = 0;
  for (int round = 0; round < 400; ++round) {
    std::string value(50 + random() % 400, ' ');
    for (char& c : value) c = "aAb  bab"[random() % 8];
    std::string pattern = value.substr(random() % value.size(), 5 + random() % 150);
    for (char& c : pattern) c = c != ' ' && random() % 2 ? '?' : c;
    if (random() % 3 == 0) pattern[random() % pattern.size()] = "ab?"[random() % 3];
    if (random() % 4 == 0) pattern = "*" + pattern;
    if (random() % 4 == 0) pattern += "*";
    ASSERT_EQ(match(value.c_str(), pattern.c_str()), Reference(value, pattern))
        << "'" << value << "' with '" << pattern << "'";
    matched += Reference(value, pattern);
  }
  EXPECT_GT(matched, 50);
  EXPECT_LT(matched, 350);
}

std::string Repeated(const std::string& unit, size_t size) {
  std::string text;
  while (text.size() < size) text += unit;
  return text.substr(0, size);
}

// Parts that repeat a unit of letters, '?' and blanks, so that the places
// of a run join into one check, on values that repeat the unit too, a
// character changed now and then: as the plain rule says. Units of many
// letters make more runs that repeat than fit the streaks of one part.
TEST(Match, RepeatedUnitsAgreeWithThePlainRule) {
  std::mt19937 random(53);
  int matched = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string unit(1 + random() % 16, ' ');
    for (char& c : unit) c = "abcdefgh???? "[random() % 13];
    const std::string part = Repeated(unit, unit.size() * (3 + random() % 5) + random() % unit.size());
    std::string value = Repeated(unit, part.size() + random() % (2 * unit.size() + 2));
    for (char& c : value) c = c == '?' ? "abAB"[random() % 4] : c;
    if (random() % 2) value[random() % value.size()] = "a? "[random() % 3];
    if (random() % 3 == 0) value = "b " + value;
    const std::string pattern = std::string(random() % 2 ? "*" : "") + part + (random() % 2 ? "*" : "");
    ASSERT_EQ(match(value.c_str(), pattern.c_str()), Reference(value, pattern))
        << "'" << value << "' with '" << pattern << "'";
    matched += Reference(value, pattern);
  }
  EXPECT_GT(matched, 300);
  EXPECT_LT(matched, 1200);
}

// The matcher's steps, a butterfly of a transform counted as the steps its
// time is worth, grow with (n + m) log m for a value of n characters and a
// pattern of m, whatever the pattern: a matcher that compares each start of
// the value with each part of the pattern takes n m / 2 steps on these. As
// value and pattern grow tenfold by repeating their units, the steps, and so
// the time, grow tenfold too (and 5% more at most).
TEST(Match, StepsGrowWithTheLengthsNotWithTheirProduct) {
  const std::string gap9(9, '?'), gap99(99, '?');
  const struct {
    const char* name;
    std::string valueUnit;
    const char* prefix;
    std::string patternUnit;
    const char* suffix;
    int expected;
  } rows[] = {
      {"letters and '?'", "a", "", "a?", "b", 0},
      {"'?' and letters, between '*'s", "a", "*", "?a", "b*", 0},
      {"runs of two letters", "ab", "*", "ab?", "c*", 0},
      {"words of a letter or '?'", "a ", "", "a ? ", "b", 0},
      {"letters and blanks", "a ", "", "a ", "b", 0},
      {"'?' alone", "ab ", "*", "?", "*", 0},
      {"many parts", "a", "", "a?*", "b", 0},
      {"letters and '?', found", "ab", "*", "a?", "*", 1},
      {"a letter every 10 characters", "aaaaaaaaab", "*", "a" + gap9, "b*", 0},
      {"a letter every 100 characters", std::string(99, 'a') + "b", "*", "a" + gap99, "b*", 0},
      {"two letters in every 10 characters", "aaaaaaaaab", "*", "a?a" + gap9.substr(3), "b*", 0},
  };
  for (const auto& r : rows) {
    std::string growth;
    double before = 0;
    for (size_t n : {2000, 20000, 200000}) {
      const std::string value = Repeated(r.valueUnit, n);
      const std::string pattern = r.prefix + Repeated(r.patternUnit, n / 10) + r.suffix;
      uint64_t steps = 0;
      EXPECT_EQ(match(value.c_str(), pattern.c_str(), &steps), r.expected) << r.name << " at " << n;
      const double m = static_cast<double>(pattern.size());
      const double bound = 6 * (static_cast<double>(n) + m) * std::log2(2 * m);
      EXPECT_LE(static_cast<double>(steps), bound) << r.name << ": " << steps << " steps at " << n
                                                   << " characters, after" << growth;
      if (before > 0) {
        EXPECT_LE(static_cast<double>(steps) / before, 10.5)
            << r.name << ": " << steps << " steps at " << n << " characters, after" << growth;
      }
      before = static_cast<double>(steps);
      growth.append(" ").append(std::to_string(steps));
    }
  }
}

// The runs of letters and of '?' in pattern.
size_t Runs(const std::string& pattern) {
  size_t runs = 0;
  for (size_t i = 0; i < pattern.size(); ++i) runs += i == 0 || (pattern[i] == '?') != (pattern[i - 1] == '?');
  return runs;
}

// A part whose letters stand at irregular places among '?' costs, per
// character of the value, up to about one step per run: as value and
// pattern grow tenfold, its steps grow at most ten times as much as its
// runs do (up to a hundredfold), until a correlation costs less; never past
// the time of the correlation's (n + m) log m.
TEST(Match, LettersAtIrregularPlacesCostAtMostTheirRunsOrTheCorrelation) {
  std::mt19937 random(47);
  for (unsigned every : {5u, 30u, 150u}) {
    std::string growth;
    double before = 0, runsBefore = 0;
    for (size_t n : {2000, 20000, 200000}) {
      const std::string value(n, 'a');
      std::string part;
      while (part.size() < n / 10) part += random() % every == 0 ? 'a' : '?';
      const std::string pattern = "*" + part + "b*";
      uint64_t steps = 0;
      EXPECT_EQ(match(value.c_str(), pattern.c_str(), &steps), 0) << "one in " << every << " at " << n;
      const double m = static_cast<double>(pattern.size()), runs = static_cast<double>(Runs(part + "b"));
      const double bound =
          6.0 * WildcardCorrelation::kButterflySteps * (static_cast<double>(n) + m) * std::log2(2 * m);
      EXPECT_LE(static_cast<double>(steps), bound)
          << "one in " << every << ": " << steps << " steps at " << n << " characters, after" << growth;
      if (before > 0) {
        EXPECT_LE(static_cast<double>(steps) / before, 10.5 * std::max(1.0, runs / runsBefore))
            << "one in " << every << ": " << steps << " steps for " << runs << " runs at " << n
            << " characters, after" << growth << " for " << runsBefore;
      }
      before = static_cast<double>(steps);
      runsBefore = runs;
      growth.append(" ").append(std::to_string(steps));
    }
  }
}

// A pattern whose parts cover more characters than the value holds matches
// nowhere, found in one pass over both before any part is prepared: its
// steps stay within the two lengths however many runs it has. An escaped
// character covers one, as a literal does.
TEST(Match, APatternLongerThanTheValueIsRefusedInOnePass) {
  std::mt19937 random(61);
  for (size_t n : {2000, 20000, 200000}) {
    const std::string value(n, 'a');
    std::string part;
    while (part.size() < n + n / 10) part += random() % 3 == 0 ? 'a' : '?';
    for (const std::string& pattern : {"*" + part + "*", part, "a*" + part}) {
      uint64_t steps = 0;
      EXPECT_EQ(match(value.c_str(), pattern.c_str(), &steps), 0) << n;
      EXPECT_LE(steps, value.size() + pattern.size())
          << pattern.substr(0, 3) << "... at " << n << " characters";
    }
  }
  EXPECT_EQ(match("a*b", "a\\*b"), 1);
  EXPECT_EQ(match("a*b", "*a\\*?"), 1);
  EXPECT_EQ(match("a*", "a\\*?"), 0);
}

// cn: a, xy; sn: Smith John; n: 5, 40; photo: no text form
std::unique_ptr<DEntry> Person() {
  auto entry = std::make_unique<DEntry>("cn=a,o=x");
  auto* cn = new Attribute("cn", "a");
  cn->addValue("xy");
  entry->addAttribute(cn);
  entry->addAttribute(new Attribute("sn", "Smith  John"));
  auto* n = new Attribute("n", 5);
  n->addValue("40");
  entry->addAttribute(n);
  static char bytes[] = {'\0', 'x'};
  static Dbinary photo{2, bytes, nullptr};
  entry->addAttribute(new Attribute("photo", &photo));
  entry->addAttribute(new Attribute("objectclass", "person"));
  return entry;
}

TEST(Filter, Evaluation) {
  std::unique_ptr<DEntry> person = Person();
  DEntry bare("cn=b");
  const struct {
    const char* filter;
    int onPerson;
    int onBare;
  } cases[] = {
      {"(cn=x*)", 1, 0},
      {"(CN=XY)", 1, 0},
      {"(cn=b)", 0, 0},
      {"(mail=*)", 0, 0},
      {"(photo=*)", 0, 0},
      {"(objectclass=*)", 1, 0},
      {"(!(objectclass=*))", 0, 1},
      {"(&(cn=a)(sn=smith*))", 1, 0},
      {"(&(cn=a)(sn=jones))", 0, 0},
      {"(|(cn=q)(sn=john))", 1, 0},
      {"(|(cn=q)(sn=jones))", 0, 0},
      {"(n>=30)", 1, 0},   // 40 >= 30 as numbers
      {"(n>=41)", 0, 0},
      {"(n<=5)", 1, 0},
      {"(n<=4)", 0, 0},
      {"(n>=100)", 0, 0},  // neither 5 nor 40 is 100 or more
      {"(cn>=b)", 1, 0},   // "xy" >= "b" as text
      {"(cn<=A)", 1, 0},
      {"(cn>=z)", 0, 0},
      {"(sn~=smithjohn)", 1, 0},
      {"(sn~=SMITH JOHN)", 1, 0},
      {"(sn~=smith)", 0, 0},
      {"(n>=+4)", 1, 0},  // "+4" is no integer: "5" and "40" sort after it as text
      {"(n<=+100)", 0, 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<DFilter> f = DFilter::unparseFilter(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->evalEntry(person.get()), c.onPerson) << c.filter;
    EXPECT_EQ(f->evalEntry(&bare), c.onBare) << c.filter;
  }
  EXPECT_EQ(DFilter(FILTER_AND, {}).evalEntry(person.get()), 0);
  EXPECT_EQ(DFilter(FILTER_OR, {}).evalEntry(person.get()), 0);
}

// ">=" and "<=" compare integers as numbers whatever their length (as text
// "9" would sort after "100000000000000000000"); "~=" leaves out spaces only.
TEST(Filter, OrderingAndApproximateItems) {
  const struct {
    const char* value;
    const char* filter;
    int expected;
  } cases[] = {
      {"9", "(n>=100000000000000000000)", 0},
      {"9", "(n<=100000000000000000000)", 1},
      {"100000000000000000001", "(n>=100000000000000000000)", 1},
      {"99999999999999999999", "(n>=100000000000000000000)", 0},
      {"-100000000000000000000", "(n<=-99999999999999999999)", 1},
      {"-5", "(n>=-100000000000000000000)", 1},
      {"-5", "(n>=3)", 0},
      {"000000000000000000000012", "(n>=12)", 1},
      {"000000000000000000000012", "(n<=12)", 1},
      {"-0", "(n>=0)", 1},
      {"-12", "(n<=-3)", 1},
      {"12a", "(n>=9)", 0},  // not an integer: "12a" sorts before "9" as text
      // An integer is an optional '-' and digits: others compare as text.
      {"+20", "(n>=5)", 0},
      {" 7", "(n>=5)", 0},
      {"7 ", "(n<=10)", 0},
      {"+0", "(n>=0)", 0},
      {"20", "(n<=+100)", 0},
      // A tab is a character like any other.
      {"a b", "(n~=ab)", 1},
      {"a  b ", "(n~=A B)", 1},
      {"a\tb", "(n~=ab)", 0},
      {"a\tb", "(n~=a\tb)", 1},
      {"a\tb", "(n~=a \t b)", 1},
      {"ab", "(n~=a\tb)", 0},
  };
  for (const auto& c : cases) {
    DEntry entry("cn=n");
    entry.addAttribute(new Attribute("n", c.value));
    std::unique_ptr<DFilter> f = DFilter::unparseFilter(c.filter);
    ASSERT_TRUE(f) << c.filter;
    EXPECT_EQ(f->evalEntry(&entry), c.expected) << c.value << " " << c.filter;
  }
}

}  // namespace
}  // namespace wytds
