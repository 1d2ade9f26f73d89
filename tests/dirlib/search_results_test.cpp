// Search results, entry ordering and the results of asynchronous requests.
#include "diragent/dirlib/search_results.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "diragent/dirlib/async_results.h"
#include "diragent/dirlib/entry_comparator.h"

namespace wytds {
namespace {

using Values = std::vector<std::pair<const char*, const char*>>;

// Builds entries and result lists in memory and checks how they are walked, sorted, dumped and
// handed out. SearchResults keeps entries and exceptions in one list with one cursor, which first,
// next and the element calls share; a CompareAttrNames decides the order when the list is sorted.
// Results carries the answer to an asynchronous request, and its getters check the type and a
// stored exception before they give anything out. The helper used throughout adds a value to an
// attribute the entry already has, so a repeated name gives one attribute with several values.
std::unique_ptr<DEntry> Entry(const char* dn, const Values& values) {
  auto entry = std::make_unique<DEntry>(dn);
  for (const auto& [name, value] : values) {
    Attribute* a = entry->getAttribute(name);
    if (!a) {
      a = new Attribute(name);
      entry->addAttribute(a);
    }
    a->addValue(value);
  }
  return entry;
}

// The texts and the code are not looked at; the tests use only its type and its place in the list.
std::unique_ptr<DException> Exception() { return std::make_unique<DException>("x", 609, "y"); }

// The elements in list order: the DN of an entry, "!" for an exception.
std::vector<std::string> Order(SearchResults& results) {
  std::vector<std::string> order;
  // The walk moves the cursor of the results, so a position held before the call is lost.
  for (DElement* e = results.getFirstElement(); e; e = results.getNextElement()) {
    order.push_back(e->getType() == DE_ENTRY ? static_cast<DEntry*>(e)->getDN() : "!");
  }
  return order;
}

TEST(SearchResults, FirstSkipsExceptions) {
  SearchResults results;
  EXPECT_EQ(results.first(), nullptr);
  EXPECT_EQ(results.size(), 0);
  results.addException(Exception());
  results.addException(Exception());
  EXPECT_EQ(results.first(), nullptr);
  results.addEntry(Entry("cn=a", {}));
  results.addException(Exception());
  results.addEntry(Entry("cn=b", {}));
  // The list is now two exceptions, cn=a, an exception and cn=b. first() passes over the leading
  // two, and next() over the one in between.
  DEntry* first = results.first();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->getDN(), "cn=a");
  EXPECT_STREQ(results.next()->getDN(), "cn=b");
  EXPECT_FALSE(results.hasMoreElements());
  EXPECT_EQ(results.next(), nullptr);
  // A next() that finds nothing leaves the cursor on the last element.
  EXPECT_EQ(static_cast<DEntry*>(results.getElement())->getDN(), std::string("cn=b"));
  // Unlike first(), this goes to the first element of either kind, here an exception.
  results.firstElement();
  EXPECT_TRUE(results.hasMoreElements());
  EXPECT_EQ(results.getElement()->getType(), DE_EXCEPTION);
}

TEST(SearchResults, ResetFreeFunctionHandsTheElementsOver) {
  // Declared outside the block, because the entry has to outlive the results that held it.
  DEntry* entry;
  {
    SearchResults results;
    results.addEntry(Entry("cn=a", {}));
    entry = results.first();
    // From here on the list no longer releases its elements, so the test must delete the entry
    // itself.
    results.resetFreeFunction();
  }
  EXPECT_STREQ(entry->getDN(), "cn=a");
  delete entry;
}

struct SortCase {
  const char* what;
  std::vector<std::string> expected;
};

TEST(SearchResults, SortBySingleAttribute) {
  auto fill = [](SearchResults& r) {
    r.addEntry(Entry("b", {{"cn", "b"}}));
    r.addEntry(Entry("a", {{"cn", "a"}}));
    r.addException(Exception());
    r.addEntry(Entry("c", {{"cn", "C"}}));
  };
  SearchResults ascending;
  fill(ascending);
  CompareAttrNames byCn("cn");
  ascending.sort(&byCn);
  // The exception keeps its place as the third element while the entries are sorted into the
  // places around it. Case does not count: by bytes, the value C would come before a and b.
  EXPECT_EQ(Order(ascending), (std::vector<std::string>{"a", "b", "!", "c"}));

  SearchResults descending;
  fill(descending);
  // The direction is read when sorting, so one comparator can serve both lists.
  byCn.setOrder(false);
  descending.sort(&byCn);
  EXPECT_EQ(Order(descending), (std::vector<std::string>{"c", "b", "!", "a"}));
}

TEST(SearchResults, EntriesWithoutTheKeySortFirstAndEqualOnesKeepTheirOrder) {
  SearchResults results;
  results.addEntry(Entry("with-b", {{"sn", "b"}}));
  results.addEntry(Entry("without-1", {{"cn", "z"}}));
  results.addEntry(Entry("with-a", {{"sn", "a"}}));
  results.addEntry(Entry("without-2", {}));
  results.addEntry(Entry("with-a-again", {{"sn", "A"}}));
  CompareAttrNames bySn("sn", true);
  results.sort(&bySn);
  // The two entries without sn keep the order they were added in, and so do the values a and A,
  // which count as equal. The sort therefore has to be stable.
  EXPECT_EQ(Order(results),
            (std::vector<std::string>{"without-1", "without-2", "with-a", "with-a-again", "with-b"}));
}

TEST(SearchResults, SortBySeveralAttributes) {
  SearchResults results;
  results.addEntry(Entry("smith-ann", {{"sn", "smith"}, {"givenName", "ann"}}));
  results.addEntry(Entry("jones-zoe", {{"sn", "jones"}, {"givenName", "zoe"}}));
  results.addEntry(Entry("smith-bob", {{"sn", "smith"}, {"givenName", "bob"}}));
  results.addEntry(Entry("jones-al", {{"sn", "jones"}, {"givenName", "al"}}));
  results.addEntry(Entry("smith", {{"sn", "smith"}}));
  auto names = std::make_unique<DList>();
  // The cells point at string literals, so they get no free function; the cast is needed only
  // because the list takes non-const pointers.
  names->append(const_cast<char*>("sn"), DT_STRING, nullptr);
  names->append(const_cast<char*>("givenName"), DT_STRING, nullptr);
  // A DT_BOOL cell points to a 32-bit integer, not to a bool. The list stores the address, so
  // these have to live as long as the comparator uses them.
  static std::int32_t ascending = 1, descending = 0;
  auto orders = std::make_unique<DList>();
  orders->append(&ascending, DT_BOOL, nullptr);
  orders->append(&descending, DT_BOOL, nullptr);
  DException stale;
  // x starts out pointing to an object on the stack. The constructor must set it to null on
  // success and must not delete what it finds there.
  DException* x = &stale;
  CompareAttrNames cmp(std::move(names), std::move(orders), &x);
  EXPECT_EQ(x, nullptr);
  results.sort(&cmp);
  // The second key runs downward, so zoe comes before al and bob before ann. An entry without
  // givenName ranks lowest and therefore ends up last among the smiths.
  EXPECT_EQ(Order(results),
            (std::vector<std::string>{"jones-zoe", "jones-al", "smith-bob", "smith-ann", "smith"}));
}

TEST(SearchResults, SortByDistinguishedName) {
  SearchResults results;
  results.addEntry(Entry("cn=b, o=x", {}));
  results.addEntry(Entry("CN=A,o=x", {}));
  results.addEntry(Entry("cn=a , o=w", {}));
  // An empty attribute name selects the DN as the key. Case does not count here either: by bytes,
  // CN=A would come before cn=a. The DNs themselves are left as spelled.
  CompareAttrNames byDn("");
  results.sort(&byDn);
  EXPECT_EQ(Order(results), (std::vector<std::string>{"cn=a , o=w", "CN=A,o=x", "cn=b, o=x"}));
}

TEST(CompareAttrNames, NullEntriesAndDefaults) {
  DEntry a("a");
  CompareAttrNames cmp("cn");
  EXPECT_TRUE(cmp.isGreater(nullptr, nullptr));
  // The last argument is the answer for entries that compare equal, and it is true by default. An
  // entry ranks above null, and the descending order turns that round.
  EXPECT_FALSE(cmp.isGreater(nullptr, nullptr, false));
  EXPECT_TRUE(cmp.isGreater(&a, nullptr, false));
  EXPECT_FALSE(cmp.isGreater(nullptr, &a, false));
  cmp.setOrder(false);
  EXPECT_FALSE(cmp.isGreater(&a, nullptr, false));
  CompareAttrNames noKeys(std::unique_ptr<DList>{});
  DEntry b("b");
  // With no keys any two entries are equal, so the default answer comes back although a sorts
  // before b.
  EXPECT_TRUE(noKeys.isGreater(&a, &b));
}

TEST(CompareAttrNames, ListsOfDifferentSizes) {
  auto names = std::make_unique<DList>();
  names->append(const_cast<char*>("sn"), DT_STRING, nullptr);
  names->append(const_cast<char*>("cn"), DT_STRING, nullptr);
  static std::int32_t descending = 0;
  auto orders = std::make_unique<DList>();
  orders->append(&descending, DT_BOOL, nullptr);
  DException* x = nullptr;
  CompareAttrNames cmp(std::move(names), std::move(orders), &x);
  // Two names against one direction: the constructor reports it through x, yet the object stays
  // usable.
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->getErrorCode(), 612);
  EXPECT_STREQ(x->getInfoMsg(), "ERROR: can not construct a CompareAttrNames object");
  EXPECT_STREQ(x->getInfoSMsg(), "ERROR: different size lists");
  delete x;
  // Works all the same: cn, past the order list, takes the object's order.
  auto a = Entry("a", {{"sn", "s"}, {"cn", "b"}});
  auto b = Entry("b", {{"sn", "s"}, {"cn", "a"}});
  // sn is equal, so cn decides, and b is greater than a in ascending order. Had the descending
  // order of sn been carried over to cn, the answer would be false.
  EXPECT_TRUE(cmp.isGreater(a.get(), b.get(), false));
}

// Every getter on a result of every other type gives its own code.
TEST(Results, GettersReportTheWrongKindOfAnswer) {
  struct Getter {
    int type;
    int code;
    const char* info;
    // The lambdas capture nothing and so convert to this plain pointer; those for search and read
    // turn the returned pointer into a bool.
    bool (*get)(Results&, DException**);
  };
  const Getter getters[] = {
      {RES_SEARCH, 609, "ERROR: can not search",
       [](Results& r, DException** x) { return r.getSearchResult(x) != nullptr; }},
      {RES_READ, 610, "ERROR: can not read",
       [](Results& r, DException** x) { return r.getReadResult(x) != nullptr; }},
      {RES_ADD, 601, "ERROR: can not add entry", [](Results& r, DException** x) { return r.getAddResult(x); }},
      {RES_AUTHENTICATE, 602, "ERROR: can not authenticate",
       [](Results& r, DException** x) { return r.getAuthenticateResult(x); }},
      {RES_REMOVE, 605, "ERROR: can not remove", [](Results& r, DException** x) { return r.getRemoveResult(x); }},
      {RES_RENAME, 608, "ERROR: can not rename", [](Results& r, DException** x) { return r.getRenameResult(x); }},
      {RES_MODIFY, 607, "ERROR: can not modify", [](Results& r, DException** x) { return r.getModifyResult(x); }},
  };
  for (const Getter& g : getters) {
    // Relies on the type codes being consecutive from RES_SEARCH to RES_UNKNOWN.
    for (int type = RES_SEARCH; type <= RES_UNKNOWN; ++type) {
      Results r;
      r.setType(type);
      // Both answers are filled in whatever the type is, so a refusal below can come only from the
      // type and not from a missing result.
      r.setSearchResult(std::make_unique<SearchResults>());
      r.setReadResult(Entry("cn=a", {}));
      DException stale;
      // As in the sorting test, a pointer to a stack object shows that success clears x and that
      // failure replaces it without deleting the old value.
      DException* x = &stale;
      bool ok = g.get(r, &x);
      if (type == g.type) {
        EXPECT_TRUE(ok) << g.info;
        EXPECT_EQ(x, nullptr) << g.info;
        continue;
      }
      EXPECT_FALSE(ok) << g.info << " type " << type;
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(x->getErrorCode(), g.code);
      EXPECT_STREQ(x->getInfoMsg(), g.info);
      EXPECT_STREQ(x->getInfoSMsg(), "ERROR: asynchronous operation error");
      delete x;
      // The out-parameter is optional: the failure is still returned when nobody wants the
      // exception.
      EXPECT_FALSE(g.get(r, nullptr));
    }
  }
}

TEST(Results, EveryCallReportsTheFailedRequestWithItsOwnCopy) {
  Results r;
  r.setType(RES_ADD);
  r.setException(std::make_unique<DException>("ERROR: can not add entry", 601, "Already exists"));
  DException* held = r.getException();
  // Asking without an out-parameter must not use up the stored exception; the two calls after it
  // still get theirs.
  EXPECT_FALSE(r.getAddResult(nullptr));
  DException* first = nullptr;
  DException* second = nullptr;
  EXPECT_FALSE(r.getAddResult(&first));
  EXPECT_FALSE(r.getAddResult(&second));
  for (DException* x : {first, second}) {
    ASSERT_NE(x, nullptr);
    EXPECT_NE(x, held);
    EXPECT_EQ(x->getErrorCode(), 601);
    EXPECT_STREQ(x->getInfoSMsg(), "Already exists");
  }
  EXPECT_NE(first, second);
  // The stored exception stays with the result, while the two copies belong to the caller and are
  // deleted here.
  EXPECT_EQ(r.getException(), held);
  delete first;
  delete second;

  Results search;
  search.setType(RES_SEARCH);
  // A result is present as well, which shows that the exception takes precedence over it.
  search.setSearchResult(std::make_unique<SearchResults>());
  search.setException(std::make_unique<DException>("ERROR: can not search", 609, "No such object"));
  for (int call = 0; call < 2; ++call) {
    DException* x = nullptr;
    EXPECT_EQ(search.getSearchResult(&x), nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->getErrorCode(), 609);
    delete x;
  }
}

TEST(Results, Dump) {
  Results fresh;
  EXPECT_STREQ(fresh.ToString().get(),
               "Results {\n  type: RES_UNKNOWN\n  request id: 0\n  read result: NULL\n  search result: NULL\n"
               "  request exception: NULL\n}\n");
  Results read;
  read.setType(RES_READ);
  read.setID(12);
  // The type is RES_READ, so the dump below prints NULL for the search result although one is set.
  read.setSearchResult(std::make_unique<SearchResults>());
  Text dump = read.ToString(0, true);
  EXPECT_NE(std::string(dump.get()).find("type: RES_READ\n  request id: 12\n"), std::string::npos);
  EXPECT_NE(std::string(dump.get()).find("search result: NULL"), std::string::npos);
  // A code outside the known range gets the name of RES_UNKNOWN.
  EXPECT_STREQ(result_type_name(-1), "RES_UNKNOWN");
  EXPECT_STREQ(result_type_name(RES_COMPLETE), "RES_COMPLETE");
}

TEST(SearchDumps, SearchClasses) {
  EXPECT_STREQ(SearchConstraints(5, 10).ToString().get(),
               "SearchConstraints {\n  time limit: 5\n  max results: 10\n}\n");
  SearchResults results;
  results.addEntry(Entry("cn=a", {}));
  EXPECT_STREQ(results.ToString().get(), "SearchResults {\n  DEntry {\n    dn: cn=a\n  }\n}\n");
  CompareAttrNames cmp("cn", false);
  EXPECT_STREQ(cmp.ToString().get(),
               "CompareAttrNames {\n  attr_name: cn\n  attr_list: NULL\n  order_list: NULL\n  order: FALSE\n}\n");
  const EntryComparator& base = cmp;
  // The qualified call bypasses virtual dispatch and reaches the base class's own dump, which has
  // no fields to print.
  EXPECT_STREQ(base.EntryComparator::ToString(2, false).get(), "  EntryComparator {\n  }\n");
}

}  // namespace
}  // namespace wytds
