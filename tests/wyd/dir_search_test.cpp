// Searches by base and scope with the filters the platform's users pass.
#include <gtest/gtest.h>

#include <set>

#include "tests/wyd/dir_fixture.h"

namespace {

// Checks which entries a search selects for a given base, scope and filter, and how bad requests
// are reported. Each test configures a directory, opens one interface and searches it. The
// interface keeps the result of its latest search, which CountEntries and getEntry then read;
// namesOf gathers that result into a set, so the order of entries doesn't matter and the count has
// to be compared separately.
std::set<std::string> namesOf(wydDirInterface* iface, WYDYDTL* ctl) {
  std::set<std::string> names;
  for (int i = 0; i < iface->CountEntries(ctl); ++i) {
    // Containers have a dc but no cn, so they go into the set under their DN.
    char** cn = iface->getEntry(ctl, i)->getAttrValue("cn");
    names.insert(cn != nullptr ? cn[0] : iface->getEntry(ctl, i)->getDN());
  }
  return names;
}

class DirSearchTest : public DirTest {};

TEST_F(DirSearchTest, ScopesAndFilters) {
  configure(kSmallDirectory);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);

  struct Case {
    // Relative to the platform's root: dc=Node means dc=Node,dc=Vesk,o=Test, and the empty base
    // means dc=Vesk,o=Test itself.
    const char* base;
    // 0 selects the base entry alone, 1 its direct children and 2 the whole subtree.
    int scope;
    const char* filter;
    std::set<std::string> names;
  };
  // Names and values match without regard to case, so (CN=quo*) finds QUOTES. For
  // (!(tempavail=*)), QUOTES has the attribute and drops out, which leaves ORDERS.
  const Case cases[] = {
      {"dc=BusinessElement", 1, "cn=*", {"QUOTES", "ORDERS"}},
      {"dc=BusinessElement", 1, "(cn=*)", {"QUOTES", "ORDERS"}},
      {"dc=BusinessElement", 1, "(CN=quo*)", {"QUOTES"}},
      {"dc=BusinessElement", 1, "(cn=*DER*)", {"ORDERS"}},
      {"dc=BusinessElement", 1, "(&(class=50)(appmgrcontrol=1))", {"ORDERS"}},
      {"dc=BusinessElement", 1, "(|(class=100)(class=50))", {"QUOTES", "ORDERS"}},
      {"dc=BusinessElement", 1, "(!(tempavail=*))", {"ORDERS"}},
      {"dc=BusinessElement", 1, "(class=7)", {}},
      {"cn=QUOTES,dc=BusinessElement", 0, "objectclass=*", {"QUOTES"}},
      {"dc=Node", 1, "cn=*", {"NODE1"}},
      {"dc=Access", 1, "cn=*", {}},
      // Entries without an objectClass line are still selected by it.
      {"cn=NODE1,dc=Node", 0, "objectclass=*", {"NODE1"}},
      {"",
       1,
       "dc=*",
       {"dc=Access,dc=Vesk,o=Test", "dc=BusinessElement,dc=Vesk,o=Test", "dc=Node,dc=Vesk,o=Test"}},
  };
  for (const Case& c : cases) {
    int count = iface->getEntriesFromBase(&ctl_, c.base, c.scope, c.filter);
    EXPECT_EQ(count, static_cast<int>(c.names.size())) << c.base << " " << c.filter;
    EXPECT_EQ(namesOf(iface, &ctl_), c.names) << c.base << " " << c.filter;
  }
  // Searches that match nothing, such as (class=7), are ordinary results and report no error.
  EXPECT_TRUE(dirReports().empty());
}

TEST_F(DirSearchTest, FullDnSubtreeAndCaseOfNames) {
  configure(kSmallDirectory);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  // getEntries takes the full DN, where getEntriesFromBase adds the root itself.
  EXPECT_EQ(iface->getEntries(&ctl_, "DC=businesselement,dc=VESK,o=test", 1, "cn=*"), 2);
  // The three are QUOTES, ORDERS and NODE1; cn=admin lies outside dc=Vesk.
  EXPECT_EQ(iface->getEntries(&ctl_, "dc=Vesk,o=Test", 2, "(cn=*)"), 3);
  EXPECT_EQ(iface->getEntries(&ctl_, "cn=quotes,dc=BusinessElement,dc=Vesk,o=Test", 0, nullptr), 1);
  char** values = iface->getEntry(&ctl_, 0)->getAttrValue("CLASS");
  ASSERT_NE(values, nullptr);
  EXPECT_STREQ(values[0], "100");
  EXPECT_EQ(values[1], nullptr);
  // The DN comes back as the file spells it, not as the search did.
  EXPECT_STREQ(iface->getEntry(&ctl_, 0)->getDN(), "cn=QUOTES,dc=BusinessElement,dc=Vesk,o=Test");
}

TEST_F(DirSearchTest, MissingEntryCountsZeroOnlyForScopeZero) {
  configure(kSmallDirectory);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->getEntriesFromBase(&ctl_, "cn=NOPE,dc=BusinessElement", 0, "objectclass=*"), 0);
  EXPECT_TRUE(dirReports().empty());

  EXPECT_EQ(iface->getEntriesFromBase(&ctl_, "dc=HttpProxy", 1, "cn=*"), -1);
  ASSERT_EQ(dirReports().size(), 1u);
  EXPECT_EQ(dirReports()[0].retCode, WYDDIR_RC_SEARCH);
  EXPECT_EQ(dirReports()[0].opType, WYDDIR_OP_SEARCH);
  EXPECT_EQ(dirReports()[0].text, "dc=HttpProxy,dc=Vesk,o=Test");
  // recordDirReport doesn't touch exception_, so this code was stored there by the failing call.
  EXPECT_EQ(exception_.retCode, WYDDIR_RC_SEARCH);
  // After a failed search the count is 0, not the -1 that the search returned.
  EXPECT_EQ(iface->CountEntries(&ctl_), 0);
}

TEST_F(DirSearchTest, BadRequestsFailWithReports) {
  configure(kSmallDirectory);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  // dc=Node exists, so the cases that use it fail because of their scope or filter and not because
  // of a missing base.
  const struct {
    const char* base;
    int scope;
    const char* filter;
  } cases[] = {
      {"dc=Node", 3, "cn=*"},       // scope
      {"dc=Node", 1, "(cn=*"},      // unbalanced
      {"dc=Node", 1, "(cn~=x)"},    // unsupported operator
      {"dc=Node", 1, "(&)"},        // empty list
      {"dc=Node", 1, "(cn=a\\4)"},  // short escape
      {"dc=Node", 1, "(c n=x)"},    // attribute name
      {"dc=Node", 1, "(cn=x))"},    // trailing text
      {"no dn here", 1, "cn=*"},    // DN
  };
  for (const auto& c : cases) {
    dirReports().clear();
    EXPECT_EQ(iface->getEntriesFromBase(&ctl_, c.base, c.scope, c.filter), -1) << c.filter;
    ASSERT_EQ(dirReports().size(), 1u) << c.filter;
    EXPECT_EQ(dirReports()[0].retCode, WYDDIR_RC_ARGUMENT) << c.filter;
  }
  dirReports().clear();
  // The last search failed and left no entries, so index 5 is out of range: the call returns null
  // and reports it.
  EXPECT_EQ(iface->getEntry(&ctl_, 5), nullptr);
  EXPECT_EQ(dirReports().at(0).opType, WYDDIR_OP_GETENTRY);
}

TEST_F(DirSearchTest, EntriesOfASearchOutliveNestedReads) {
  configure(kSmallDirectory);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  ASSERT_EQ(iface->getEntriesFromBase(&ctl_, "dc=BusinessElement", 1, "cn=*"), 2);
  wydFreeForm* first = iface->getEntry(&ctl_, 0);
  const char* name = first->getName();
  // get and exists do their own lookups on the same interface, yet the search result and the
  // pointers into it must stay valid.
  wydFreeForm node;
  ASSERT_EQ(iface->get(&ctl_, "NODE1", WYD_ENTRY_NODE, &node), 1);
  EXPECT_EQ(iface->exists(&ctl_, "ORDERS", WYD_ENTRY_BUSINESSELEMENT), 1);
  EXPECT_EQ(iface->getEntry(&ctl_, 0), first);
  EXPECT_STREQ(first->getName(), name);
  EXPECT_EQ(iface->CountEntries(&ctl_), 2);
}

TEST_F(DirSearchTest, EscapedFilterValues) {
  // The DN carries the star as \2A, while the cn line holds the plain value a*b(c).
  configure(std::string(kSmallDirectory) +
            "\ndn: cn=a\\2Ab(c),dc=Node,dc=Vesk,o=Test\ncn: a*b(c)\n");
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  // \2a, \28 and \29 stand for a star and the two parentheses, so this asks for exactly a*b(c).
  EXPECT_EQ(iface->getEntriesFromBase(&ctl_, "dc=Node", 1, "(cn=a\\2ab\\28c\\29)"), 1);
  // The escaped star is literal and the last one is a wildcard.
  EXPECT_EQ(iface->getEntriesFromBase(&ctl_, "dc=Node", 1, "(cn=a\\2a*)"), 1);
  // Here the star is a wildcard, but the value ends in a parenthesis and not in c, so nothing
  // matches.
  EXPECT_EQ(iface->getEntriesFromBase(&ctl_, "dc=Node", 1, "(cn=a*c)"), 0);
}

}  // namespace
