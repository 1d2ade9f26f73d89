// Attributes, attribute sets, entries, exceptions and modifications.
#include "diragent/dirlib/attribute.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/modification.h"

namespace wytds {
namespace {

// Checks the value classes by their visible results: which release functions run, how values of
// different types match and compare, and the exact text of each dump. A release through the wrong
// function, or none at all, mostly shows as a memory error or leak under the sanitizers and not as
// a failed expectation, so some steps have no check beside them. Texts walks an attribute's items
// from the head, so that a case can compare content and order in one step. It casts each value to
// a C string without looking at its type, so it fits only attributes whose values are all non-null
// text.
std::vector<std::string> Texts(const Attribute& a) {
  std::vector<std::string> texts;
  for (DListItem* item = a.getValues() ? a.getValues()->getHead() : nullptr; item; item = item->getNext()) {
    texts.push_back(static_cast<const char*>(item->getValue()));
  }
  return texts;
}

TEST(Attribute, KeepsWhatItDoesNotOwn) {
  // Releasing a literal would be reported by the sanitizers.
  {
    Attribute a("cn", "x");
    EXPECT_EQ(a.size(), 1);
    EXPECT_EQ(a.getFreeName(), nullptr);
    EXPECT_EQ(a.getValues()->getHead()->getFree(), nullptr);
    // The literals above carry no release function, but this copy belongs to the attribute, so one
    // list mixes owned and borrowed values. The null duplicate and the two numbers that follow go
    // through the same destructor.
    a.addDuplicate("y");
    a.addDuplicate(static_cast<const char*>(nullptr));
    a.addValue(5);
    a.addValue(6L);
  }
  {
    Attribute named(strcopy("cn"), check_free);
    // Replacing the name has to release the first copy through check_free, and the second copy
    // goes the same way when the attribute ends. A lost release function would leak both.
    named.setName(strcopy("sn"));
    EXPECT_STREQ(named.getName(), "sn");
  }
}

TEST(Attribute, RawValuesAreReleasedLast) {
  // Static because the member functions of a local struct cannot reach an automatic variable of
  // the test. It therefore outlives one run, and the clear below keeps a repeated run from seeing
  // old entries.
  static std::vector<std::string> order;
  order.clear();
  struct Recorder {
    static void Name(void* p) {
      order.push_back("name");
      check_free(p);
    }
    static void Raw(void* p) {
      order.push_back("raw");
      check_free(p);
    }
    static void Bytes(void* p) {
      order.push_back("value");
      check_free(p);
    }
  };
  {
    Attribute a(strcopy("cn"), Recorder::Name);
    // The structure itself comes from check_malloc because free_binary is handed the whole
    // Dbinary. The entry "value" in the expected order shows that it also calls the release
    // function stored inside for the bytes.
    auto* b = static_cast<Dbinary*>(check_malloc(sizeof(Dbinary)));
    *b = Dbinary{1, strcopy("x"), Recorder::Bytes};
    a.addValue(b, free_binary);
    a.setBerVal(check_malloc(8));
    a.setFreeBerval(Recorder::Raw);
  }
  // Checked after the scope has closed, since it is the attribute's destructor that does the
  // releasing.
  EXPECT_EQ(order, (std::vector<std::string>{"name", "value", "raw"}));
}

TEST(Attribute, RemoveValueIgnoresCaseForText) {
  Attribute a("cn");
  for (const char* v : {"x", "abc", "y", "abc"}) a.addDuplicate(v);
  // Only the first match goes: "ABC" takes the "abc" at index 1, and the equal value at the end
  // stays, giving x, y, abc.
  EXPECT_TRUE(a.removeValue("ABC"));
  EXPECT_EQ(Texts(a), (std::vector<std::string>{"x", "y", "abc"}));
  EXPECT_FALSE(a.removeValue("z"));
  EXPECT_FALSE(a.removeValue(static_cast<const char*>(nullptr)));
}

TEST(Attribute, RemoveValueOfBytesAndNumbers) {
  Attribute a("photo");
  // The bytes are a literal, so the release function is null; the cast is there only because the
  // field is not const.
  Dbinary value{3, const_cast<char*>("abc"), nullptr};
  a.addDuplicate(&value);
  a.addValue(7);
  a.addValue(7L);
  // The length takes part in the match: four bytes beginning with "abc" do not match the stored
  // three.
  Dbinary longer{4, const_cast<char*>("abcd"), nullptr};
  EXPECT_FALSE(a.removeValue(&longer));
  // Only the stated three bytes count, so the trailing x is ignored and this matches "abc".
  Dbinary same{3, const_cast<char*>("abcx"), nullptr};
  EXPECT_TRUE(a.removeValue(&same));
  EXPECT_TRUE(a.removeValue(7L));  // the long, not the int
  EXPECT_EQ(a.getValues()->getHead()->getType(), DT_INT);
  EXPECT_FALSE(a.removeValue(8));
  EXPECT_TRUE(a.removeValue(7));
  EXPECT_EQ(a.size(), 0);
}

TEST(Attribute, HasValueLeavesTheCursorOnTheMatch) {
  Attribute a("cn");
  for (const char* v : {"a", "b", "c"}) a.addValue(v);
  // The lookup takes the address of the value, so for text it gets a pointer to the char pointer,
  // and for numbers a pointer to the number.
  const char* key = "B";
  EXPECT_TRUE(a.hasValue(DT_STRING, &key));
  EXPECT_STREQ(static_cast<const char*>(a.getValue()), "b");
  std::int32_t flag = 1;
  a.addValue(1);
  // The attribute does hold the integer 1, but under another type; the type must agree as well as
  // the value.
  EXPECT_FALSE(a.hasValue(DT_BOOL, &flag));
  EXPECT_FALSE(a.hasValue(0, &key));
  EXPECT_FALSE(a.hasValue(DT_STRING, nullptr));
}

TEST(Attribute, TypedViews) {
  Attribute a("x");
  a.addValue(5);
  a.addValue("text");
  Dbinary bytes{2, const_cast<char*>("ok"), nullptr};
  a.addValue(&bytes);
  // Two bytes, the first of them NUL. They cannot be shown as a C string, so the text view below
  // leaves them out while the binary view keeps them.
  Dbinary nul{2, const_cast<char*>("\0z"), nullptr};
  a.addValue(&nul);
  std::unique_ptr<DList> texts = a.getStringValues();
  ASSERT_TRUE(texts);
  std::vector<std::string> seen;
  for (void* v = texts->getFirstValue(); v; v = texts->getNextValue()) seen.push_back(static_cast<char*>(v));
  // The number is turned into its digits and "ok" is taken by its length, in the order of adding.
  EXPECT_EQ(seen, (std::vector<std::string>{"5", "text", "ok"}));
  std::unique_ptr<DList> binaries = a.getBinaryValues();
  ASSERT_TRUE(binaries);
  EXPECT_EQ(binaries->size(), 4);
  std::unique_ptr<DList> ints = a.getIntValues();
  ASSERT_TRUE(ints);
  EXPECT_EQ(ints->size(), 1);
  // A view with nothing in it is a null pointer and not an empty list, so callers must test it
  // before use.
  EXPECT_FALSE(a.getLongValues());
  EXPECT_FALSE(a.hasOnlyStringValues());
  EXPECT_FALSE(Attribute("empty").getStringValues());
  // With no values there is none that is not text, so the answer is true although the text view of
  // the same attribute is null.
  EXPECT_TRUE(Attribute("empty").hasOnlyStringValues());
}

// The first values of two attributes, compared across their types.
TEST(Attribute, AttrcmpAcrossTypes) {
  Dbinary ab{2, const_cast<char*>("ab"), nullptr};
  Dbinary abc{3, const_cast<char*>("abc"), nullptr};
  Dbinary nine{1, const_cast<char*>("9"), nullptr};
  Dbinary ten{2, const_cast<char*>("10"), nullptr};
  struct Case {
    const char* what;
    Attribute* a;
    Attribute* b;
    int sign;
  };
  Attribute int10("n", 10), int3("n", 3), long10("n", 10L), longMinus5("n", -5L), int2("n", 2);
  Attribute str9("s", "9"), strB("s", "B"), strA("s", "a"), strAbc("s", "abc"), str10("s", "10");
  Attribute binAb("b", &ab), binAbc("b", &abc), bin9("b", &nine), bin10("b", &ten), none("none");
  // Two numbers compare by value, so 3 comes before 10. A number against text or bytes compares as
  // digits, so 10 comes before "9" because '1' is less than '9'. A shorter run of bytes comes
  // before a longer one that it begins. "B" sorts after "a", where plain byte order would put it
  // first.
  const Case cases[] = {
      {"int 10 / text 9", &int10, &str9, -1},   {"int 3 / int 10", &int3, &int10, -1},
      {"long -5 / int 2", &longMinus5, &int2, -1}, {"long 10 / int 10", &long10, &int10, 0},
      {"int 10 / bytes 10", &int10, &bin10, 0}, {"bytes 9 / int 10", &bin9, &int10, 1},
      {"bytes ab / text abc", &binAb, &strAbc, -1}, {"text abc / bytes abc", &strAbc, &binAbc, 0},
      {"bytes abc / bytes ab", &binAbc, &binAb, 1}, {"text B / text a", &strB, &strA, 1},
      {"text 10 / int 10", &str10, &int10, 0},  {"no values", &none, &strA, 0},
      {"no values, other side", &strA, &none, 0},
  };
  // Only the sign of attrcmp is relied on, so its result is reduced to -1, 0 or 1 first.
  auto sign = [](int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(c.a->attrcmp(c.b, true)), c.sign) << c.what;
    // Descending order flips the sign; equal pairs stay 0 either way.
    EXPECT_EQ(sign(c.a->attrcmp(c.b, false)), -c.sign) << c.what << " descending";
  }
  Attribute nullFirst("n");
  nullFirst.addValue(static_cast<const char*>(nullptr));
  EXPECT_EQ(nullFirst.attrcmp(&strA, true), 0);
}

TEST(AttributeSet, NamesAreUniqueWithoutRegardToCase) {
  AttributeSet set;
  // On the heap because the set takes ownership when add succeeds. The refused one below lives on
  // the stack, so a set that kept it would release memory it must not.
  auto* first = new Attribute("cn", "a");
  ASSERT_TRUE(set.add(first));
  Attribute second("CN", "b");
  EXPECT_FALSE(set.add(&second));  // refused: stays ours
  EXPECT_FALSE(set.add(nullptr));
  EXPECT_EQ(set.getAttribute("Cn"), first);
  EXPECT_EQ(set.getAttribute(nullptr), nullptr);
  set.add(new Attribute("sn", "s"));
  set.add(new Attribute("mail", "m"));
  EXPECT_STREQ(set.elementAt(2)->getName(), "mail");
  EXPECT_EQ(set.elementAt(3), nullptr);
  EXPECT_TRUE(set.remove("SN"));
  EXPECT_FALSE(set.remove("sn"));
  // After "sn" has gone the set holds cn and mail. Removing index 0 leaves only mail, so index 1
  // is then out of range.
  EXPECT_TRUE(set.removeElementAt(0));
  EXPECT_FALSE(set.removeElementAt(1));
  EXPECT_EQ(set.size(), 1);
  EXPECT_STREQ(set.getFirstAttribute()->getName(), "mail");
}

TEST(DEntry, OwnsItsSetAndReleasesItsDn) {
  DEntry entry(strcopy("cn=a"));
  // Set before the DN is replaced, so that the first copy is released by setDN and the second by
  // the entry's destructor.
  entry.setFreeDN(check_free);
  entry.setDN(strcopy("cn=b"));
  EXPECT_STREQ(entry.getDN(), "cn=b");
  EXPECT_EQ(entry.getAttribute("cn"), nullptr);
  EXPECT_EQ(entry.size(), 0);
  EXPECT_TRUE(entry.addAttribute(new Attribute("cn", "b")));
  EXPECT_EQ(entry.getType(), DE_ENTRY);
  EXPECT_STREQ(entry.getAttribute("CN")->getName(), "cn");
  // The new set replaces the old one, which goes together with the attribute added above.
  entry.setValues(std::make_unique<AttributeSet>());
  EXPECT_EQ(entry.size(), 0);
}

TEST(DException, Constructors) {
  DException four("x", 609, "y", "z");
  EXPECT_STREQ(four.getInfoMsg(), "x");
  EXPECT_STREQ(four.getInfoSMsg(), "y");
  EXPECT_EQ(four.getErrorCode(), 609);
  DException five(1, "i", 605, "d", "e");
  EXPECT_STREQ(five.getErrorMessage(), "i");
  EXPECT_EQ(five.getResultCode(), 605);
  DException coded(603, "c");
  EXPECT_STREQ(coded.getInfoMsg(), "c");
  EXPECT_EQ(coded.getInfoSMsg(), nullptr);
  EXPECT_EQ(coded.getType(), DE_EXCEPTION);
  // The information text comes from the error code's own table entry; the text passed in does not
  // replace it.
  std::unique_ptr<DException> made(DException::make(DERR_SEARCH, "No such object"));
  EXPECT_STREQ(made->getInfoMsg(), "ERROR: can not search");
  EXPECT_STREQ(error_info(DERR_REMOVE_NONLEAF), "ERROR: can not remove");
  EXPECT_EQ(error_info(600), nullptr);
  EXPECT_EQ(error_info(616), nullptr);
}

TEST(ModificationSet, RemoveDeletesEveryModificationOfTheName) {
  ModificationSet set;
  EXPECT_FALSE(set.remove("cn"));
  set.add(MOD_ADD, std::make_unique<Attribute>("cn", "a"));
  set.add(MOD_DELETE, std::make_unique<Attribute>("CN", "b"));
  set.add(MOD_REPLACE, std::make_unique<Attribute>("cn", "c"));
  set.add(MOD_ADD, std::make_unique<Attribute>("sn", "s"));
  // A modification without an attribute stands before the last "cn", so remove must step over it
  // and go on to the end. Four of the six go, leaving "sn" and this one.
  set.addModification(std::make_unique<Modification>());
  set.add(MOD_ADD, std::make_unique<Attribute>("cn", "d"));
  EXPECT_TRUE(set.remove("cn"));
  EXPECT_EQ(set.size(), 2);
  EXPECT_STREQ(set.getFirstAttribute()->getName(), "sn");
  // A null here does not mean the end of the set, as a second element is still there.
  EXPECT_EQ(set.getNextAttribute(), nullptr);  // the modification without attribute
  EXPECT_FALSE(set.remove("cn"));
  EXPECT_FALSE(set.remove(nullptr));
  EXPECT_EQ(set.elementAt(1)->getOp(), MOD_REPLACE);
  EXPECT_TRUE(set.removeElementAt(1));
  EXPECT_FALSE(set.removeElementAt(1));
}

TEST(AttributeDumps, ValueClasses) {
  Attribute cn("cn", "x");
  EXPECT_STREQ(cn.ToString().get(), "Attribute {\n  name: cn\n  <string, x>\n}\n");
  // With false as second argument the values are printed as the nested list with its items,
  // instead of one short line for each value.
  EXPECT_STREQ(cn.ToString(0, false).get(),
               "Attribute {\n  name: cn\n  values: \n    DList {\n      DListItem {\n        type: string\n"
               "        value: x\n      }\n    }\n}\n");
  EXPECT_STREQ(Attribute("sn").ToString(0, false).get(), "Attribute {\n  name: sn\n  values: NULL\n}\n");

  DEntry entry("cn=a");
  entry.addAttribute(new Attribute("cn", "x"));
  EXPECT_STREQ(entry.ToString().get(),
               "DEntry {\n  dn: cn=a\n  Attribute {\n    name: cn\n    <string, x>\n  }\n}\n");
  EXPECT_STREQ(entry.getAttributeSet()->ToString().get(),
               "AttributeSet {\n  values: \n    Attribute {\n      name: cn\n      <string, x>\n    }\n}\n");

  Modification mod(MOD_DELETE, std::make_unique<Attribute>("cn"));
  // In the short form an attribute without values has no values line, while the long form prints
  // NULL for it.
  EXPECT_STREQ(mod.ToString().get(),
               "Modification {\n  option: DELETE\n  Attribute {\n    name: cn\n  }\n}\n");
  Modification odd(9, nullptr);
  EXPECT_STREQ(odd.ToString(0, false).get(), "Modification {\n  option: UNKNOWN\n  attribute: NULL\n}\n");

  ModificationSet mods;
  EXPECT_STREQ(mods.ToString().get(), "ModificationSet {\n}\n");
  // An empty set prints its braces by default but yields null with these arguments, so the result
  // may not be used unchecked.
  EXPECT_EQ(mods.ToString(2, true), nullptr);

  DException x;
  EXPECT_STREQ(x.ToString().get(), "DException {\n  infoMsg: NULL\n  infoSMsg: NULL\n  errorCode: 0\n}\n");
  EXPECT_STREQ(DElement(2).ToString().get(), "DElement {\n  type: 2\n}\n");
}

}  // namespace
}  // namespace wytds
