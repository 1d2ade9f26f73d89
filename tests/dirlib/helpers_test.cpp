// DN normalisation, bincmp, the dump text builders and the release rules'
// numbers.
#include "diragent/dirlib/allocation.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "diragent/dirlib/attribute.h"
#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/distinguished_name.h"
#include "diragent/dirlib/dump_text.h"
#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/typed_list.h"

// Lets the sanitizer's allocator return null so that check_malloc sees the failure.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace wytds {
namespace {

struct DnCase {
  const char* input;
  const char* expected;
};

TEST(DnNormalize, Table) {
  // Some rows fix finer points. A blank inside an attribute name goes, but one at the very end of
  // the DN stays. Text between a closing quote and the separator is dropped. A backslash goes when
  // the character after it needs no escape, so a\xb becomes axb.
  const DnCase cases[] = {
      {"", ""},
      {"cn=a,o=b", "cn=a,o=b"},
      {"cn = a , o = b", "cn=a,o=b"},
      {"  cn=a", "cn=a"},
      {"cn=a;o=b", "cn=a,o=b"},
      {"cn=a + sn=b", "cn=a+sn=b"},
      {"cn=\"a;b\" ; o=b", "cn=\"a;b\";o=b"},
      {"cn=\"a\" junk, o=b", "cn=\"a\",o=b"},
      {"cn=a\\,b", "cn=a\\,b"},
      {"cn=a\\xb", "cn=axb"},
      {"cn=a ", "cn=a "},
      {"cn=a\tb,o=x", "cn=a\tb,o=x"},
      {"c n=a", "cn=a"},
      {"cn=a\n,o=b", "cn=a,o=b"},
      // An escaped backslash does not escape what follows it.
      {"cn=a\\\\,o=b", "cn=a\\\\,o=b"},
      {"cn=\"a\\\\\",o=b", "cn=\"a\\\\\",o=b"},
      // Hexadecimal escapes keep their backslash.
      {"cn=a\\2Cb", "cn=a\\2Cb"},
      {"cn=a2Cb", "cn=a2Cb"},
      // An escaped blank is part of the value.
      {"cn=a\\ ,o=b", "cn=a\\ ,o=b"},
      {"cn=a \\ , o=b", "cn=a \\ ,o=b"},
      {"cn=\\ a", "cn=\\ a"},
  };
  for (const DnCase& c : cases) {
    Text out = dn_normalize(c.input);
    // Stops at a null result before its text is compared.
    ASSERT_TRUE(out) << c.input;
    EXPECT_STREQ(out.get(), c.expected) << "input: " << c.input;
  }
  EXPECT_FALSE(dn_normalize(nullptr));
}

TEST(DnNormalize, IsStableWhenRepeated) {
  // Each input has something a second pass could damage: an escaped blank, blanks inside quotes or
  // a hexadecimal escape.
  for (const char* dn : {"cn = a\\ , o=b", "cn=\" x \" ; o=y", "cn=a\\2Cb + sn = c"}) {
    Text once = dn_normalize(dn);
    Text twice = dn_normalize(once.get());
    EXPECT_STREQ(once.get(), twice.get()) << dn;
  }
}

TEST(DnNormalize, CaseFolding) {
  // The folded form is upper case, with the blanks removed as well.
  EXPECT_STREQ(dn_normalize_case("cn=a, o=b").get(), "CN=A,O=B");
  EXPECT_FALSE(dn_normalize_case(nullptr));
}

TEST(Bincmp, Orders) {
  // The result is exactly -1, 0 or 1. When one value is the beginning of the other, the shorter
  // one comes first.
  EXPECT_EQ(bincmp("ab", 2, "abc", 3), -1);
  EXPECT_EQ(bincmp("abc", 3, "ab", 2), 1);
  EXPECT_EQ(bincmp("abc", 3, "abc", 3), 0);
  EXPECT_EQ(bincmp("abd", 3, "abc", 3), 1);
  // Bytes count as unsigned; as signed characters 0xff would be -1 and sort before 0x01.
  EXPECT_EQ(bincmp("\x01", 1, "\xff", 1), -1);
  // A null on either side compares as equal, whatever the lengths say.
  EXPECT_EQ(bincmp(nullptr, 2, "ab", 2), 0);
  EXPECT_EQ(bincmp("ab", 2, nullptr, 2), 0);
}

TEST(TextBuilders, Lines) {
  EXPECT_STREQ(gen_header_class("X", 2).get(), "  X {\n");
  EXPECT_STREQ(gen_end_class(1).get(), " }\n");
  EXPECT_STREQ(gen_string_instance("dn", "a", 2).get(), "  dn: a\n");
  EXPECT_STREQ(gen_string_instance("dn", nullptr, 0).get(), "dn: NULL\n");
  // The names "<" and ">" stand for the two halves of one line: "<" writes the indent and ends
  // with a comma, ">" ignores the indent and closes the line. Together these two calls give "
  // <int, x>".
  EXPECT_STREQ(gen_string_instance("<", "int", 3).get(), "   <int, ");
  EXPECT_STREQ(gen_string_instance(">", "x", 3).get(), "x>\n");
  EXPECT_STREQ(gen_object_instance("values", nullptr, 2).get(), "  values: NULL\n");
  // The nested text brings its own indentation and is put on the line after the name unchanged.
  EXPECT_STREQ(gen_object_instance("values", make_text("  X {\n  }\n"), 0).get(), "values: \n  X {\n  }\n");
  EXPECT_STREQ(gen_bool_instance(">", true, 4).get(), "TRUE>\n");
  EXPECT_STREQ(gen_bool_instance("flag", false, 1).get(), " flag: FALSE\n");
  EXPECT_STREQ(gen_int_instance("n", -7, 0).get(), "n: -7\n");
  EXPECT_STREQ(gen_long_instance(">", 12, 0).get(), "12>\n");
  EXPECT_STREQ(gen_hexa_instance("p", reinterpret_cast<void*>(0xbeef), 0).get(), "p: 0xbeef\n");
  char bytes[] = {'a', 'b', 'c'};
  // The length decides, not a terminator: 2 of the 3 bytes are printed, and the array has no zero
  // at its end.
  Dbinary b{2, bytes, nullptr};
  EXPECT_STREQ(gen_binary_instance("v", &b, 0).get(), "v: ab\n");
  EXPECT_STREQ(gen_binary_instance("v", nullptr, 0).get(), "v: NULL\n");
}

TEST(Allocation, StrcopyAndFreeBinary) {
  EXPECT_EQ(strcopy(nullptr), nullptr);
  char* copy = strcopy("abc");
  EXPECT_STREQ(copy, "abc");
  check_free(copy);
  check_free(nullptr);
  // Allocated with check_malloc, with check_free as the rule for its data, so that free_binary can
  // release both the value and its bytes.
  auto* b = static_cast<Dbinary*>(check_malloc(sizeof(Dbinary)));
  *b = Dbinary{3, strcopy("xyz"), check_free};
  free_binary(b);
  free_binary(nullptr);
}

// The rules do nothing and are not called by the test; only their addresses matter.
void RuleA(void*) {}
void RuleB(void*) {}

// Objects keep their release rules as small numbers: each rule keeps one
// number, and what is set is what is read back.
TEST(Allocation, ReleaseRulesKeepTheirNumbers) {
  // 0 is kept for "no rule", and the lookup gives null for it in turn.
  EXPECT_EQ(free_number(nullptr), 0);
  EXPECT_EQ(free_of(0), nullptr);
  const std::uint8_t a = free_number(RuleA), b = free_number(RuleB);
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);
  // Asking again for a known rule gives its old number and does not use up a new one.
  EXPECT_EQ(free_number(RuleA), a);
  EXPECT_EQ(free_of(a), RuleA);
  EXPECT_EQ(free_of(b), RuleB);
  DListItem cell(nullptr, DT_STRING, RuleA);
  EXPECT_EQ(cell.getFree(), RuleA);
  cell.setFree(RuleB);
  EXPECT_EQ(cell.getFree(), RuleB);
  Attribute attribute("cn", RuleB);
  // The name and the values have separate rules, so setting one must leave the other alone.
  attribute.setFreeBerval(RuleA);
  EXPECT_EQ(attribute.getFreeName(), RuleB);
  EXPECT_EQ(attribute.getFreeBerval(), RuleA);
  DEntry entry("cn=a");
  entry.setFreeDN(RuleA);
  EXPECT_EQ(entry.getFreeDN(), RuleA);
  // A rule can be taken away again by setting null.
  entry.setFreeDN(nullptr);
  EXPECT_EQ(entry.getFreeDN(), nullptr);
}

TEST(Allocation, FailureEndsTheProcess) {
  // Asks for the largest signed size, 2^63 - 1 bytes where long has 64 bits, which cannot be met.
  // EXPECT_EXIT runs the call in a child process, so the exit with status 1 does not end the test
  // program.
  EXPECT_EXIT(check_malloc(~0ul >> 1), testing::ExitedWithCode(1), "out of memory");
}

}  // namespace
}  // namespace wytds
