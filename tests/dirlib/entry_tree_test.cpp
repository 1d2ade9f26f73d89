// The flat file's entry tree: lookup, search scopes, entry generation, the
// copies into the tree and saving it as LDIF.
#include "diragent/dirlib/entry_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diragent/dirlib/ldif_reader.h"
#include "tests/dirlib/ldif_fixture.h"

namespace wytds {
namespace {

using Names = std::vector<std::string>;

// Builds a detached entry for the tests to hand to the tree. A null objectclass or cn leaves that
// attribute out altogether, which is how cn=c ends up invisible to objectclass filters.
std::unique_ptr<DEntry> Entry(const char* dn, const char* objectclass, const char* cn) {
  auto e = std::make_unique<DEntry>(strcopy(dn));
  e->setFreeDN(check_free);
  if (objectclass) e->addAttribute(new Attribute("objectclass", objectclass));
  if (cn) e->addAttribute(new Attribute("cn", cn));
  return e;
}

// root
//   o=x
//     cn=a,o=x
//       cn=c,cn=a,o=x   (no objectclass)
//     cn=b,o=x
//   o=y
class Tree : public LdifTest {
 protected:
  // The order of the adds matters: cn=a goes in before cn=b and o=x before o=y, and the search and
  // save tests expect names in exactly that sibling order, each child following its parent.
  void SetUp() override {
    LdifTest::SetUp();
    x_ = root_.add(Entry("o=x", "organization", nullptr));
    a_ = x_->add(Entry("cn=a,o=x", "person", "a"));
    c_ = a_->add(Entry("cn=c,cn=a,o=x", nullptr, "c"));
    b_ = x_->add(Entry("cn=b,o=x", "person", "b"));
    y_ = root_.add(Entry("o=y", "organization", nullptr));
  }

  // Copies each DN into a std::string, so the names stay valid after search() destroys its local
  // SearchResults.
  static Names Dns(SearchResults& results) {
    Names dns;
    for (DEntry* e = results.first(); e; e = results.next()) dns.push_back(e->getDN());
    return dns;
  }

  Names search(FFNode* base, int scope, const char* filter) {
    std::unique_ptr<DFilter> f = DFilter::unparseFilter(filter);
    // This has to be an EXPECT, since ASSERT cannot be used in a function that returns a value.
    // After a failed parse the search still runs, with a null filter that lets every entry
    // through, so a second mismatch may follow.
    EXPECT_TRUE(f) << filter;
    SearchResults results;
    base->search(scope, f.get(), nullptr, false, &results);
    return Dns(results);
  }

  FFNode root_{nullptr, nullptr};
  FFNode *x_, *a_, *b_, *c_, *y_;
};

TEST_F(Tree, FindNode) {
  EXPECT_EQ(root_.findNode("cn=a,o=x"), a_);
  EXPECT_EQ(root_.findNode("CN=A,O=X"), a_);
  EXPECT_EQ(root_.findNode("cn=c,cn=a,o=x"), c_);
  EXPECT_EQ(root_.findNode("o=y"), y_);
  EXPECT_EQ(root_.findNode("cn=z,o=x"), nullptr);
  // "o=xx" begins with the existing "o=x", so a lookup that compared only a prefix would wrongly
  // go on to cn=a.
  EXPECT_EQ(root_.findNode("cn=a,o=xx"), nullptr);
  EXPECT_EQ(root_.findNode("o=z"), nullptr);
  // The empty DN names the root itself, whereas a null DN names nothing.
  EXPECT_EQ(root_.findNode(""), &root_);
  EXPECT_EQ(root_.findNode(nullptr), nullptr);
  // The DN is given in full even when the lookup starts below the root; it is not relative to x_.
  EXPECT_EQ(x_->findNode("cn=b,o=x"), b_);
  EXPECT_EQ(root_.findParent("cn=c,cn=a,o=x"), a_);
  // The entry itself need not exist, only its parent, so the place for a new entry can be looked
  // up before adding it.
  EXPECT_EQ(root_.findParent("cn=new,o=y"), y_);
  // For a top-level DN the answer is null, not &root_, so null does not by itself mean that the
  // DN's parent is missing from the tree.
  EXPECT_EQ(root_.findParent("o=x"), nullptr);
  EXPECT_EQ(root_.findParent("cn=q,o=none"), nullptr);
}

TEST_F(Tree, SearchScopes) {
  // cn=c is absent because it has no objectclass, yet the next search finds it by cn: an entry
  // that fails the filter does not stop the walk.
  EXPECT_EQ(search(&root_, SCOPE_SUBTREE, "(objectclass=*)"), (Names{"o=x", "cn=a,o=x", "cn=b,o=x", "o=y"}));
  EXPECT_EQ(search(&root_, SCOPE_SUBTREE, "(cn=*)"), (Names{"cn=a,o=x", "cn=c,cn=a,o=x", "cn=b,o=x"}));
  EXPECT_EQ(search(x_, SCOPE_ONELEVEL, "(objectclass=*)"), (Names{"cn=a,o=x", "cn=b,o=x"}));
  EXPECT_EQ(search(x_, SCOPE_BASE, "(objectclass=*)"), (Names{"o=x"}));
  EXPECT_EQ(search(x_, SCOPE_BASE, "(cn=*)"), Names{});
  EXPECT_EQ(search(&root_, SCOPE_BASE, "(objectclass=*)"), Names{});  // the root holds no entry
  // Values outside the three scopes give an empty result instead of falling back to one of them.
  EXPECT_EQ(search(&root_, 3, "(objectclass=*)"), Names{});
  EXPECT_EQ(search(&root_, -1, "(objectclass=*)"), Names{});
  SearchResults all;
  root_.search(SCOPE_SUBTREE, nullptr, nullptr, false, &all);
  // Without a filter cn=c counts too: o=x, cn=a, cn=c, cn=b and o=y make five, and the root
  // without an entry adds nothing.
  EXPECT_EQ(all.size(), 5);
}

TEST_F(Tree, SearchHandsOutCopies) {
  SearchResults results;
  a_->search(SCOPE_BASE, nullptr, nullptr, false, &results);
  DEntry* copy = results.first();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, a_->getEntry());
  // Adding to the result's cn must leave the tree's cn with its single value, which a copy sharing
  // attributes with the tree would not.
  copy->getAttribute("cn")->addValue("changed");
  EXPECT_EQ(a_->getEntry()->getAttribute("cn")->size(), 1);
}

TEST_F(Tree, GenEntryWithNamedAttributes) {
  DList names;
  names.append(const_cast<char*>("cn"), DT_STRING, nullptr);
  names.append(const_cast<char*>("mail"), DT_STRING, nullptr);
  // One requested name that the entry lacks, here mail, makes the whole result null rather than an
  // entry with cn alone.
  EXPECT_EQ(FFNode::genEntry(a_->getEntry(), &names, false), nullptr);
  // Moves the list's cursor to "mail" so that removeIt() takes out that name and leaves "cn".
  names.getLastItem();
  names.removeIt();
  names.append(const_cast<char*>("objectClass"), DT_STRING, nullptr);
  names.append(const_cast<char*>("CN"), DT_STRING, nullptr);
  std::unique_ptr<DEntry> both = FFNode::genEntry(a_->getEntry(), &names, false);
  ASSERT_TRUE(both);
  EXPECT_STREQ(both->getDN(), "cn=a,o=x");
  // Three names are asked for, but "cn" and "CN" are the same attribute, so it appears once and
  // the size is 2.
  ASSERT_EQ(both->size(), 2);
  // The attributes follow the order of the request, not of the entry, where objectclass comes
  // first; names keep the entry's spelling, not the request's.
  EXPECT_STREQ(both->getFirstAttribute()->getName(), "cn");
  EXPECT_STREQ(both->getNextAttribute()->getName(), "objectclass");
  std::unique_ptr<DEntry> namesOnly = FFNode::genEntry(a_->getEntry(), &names, true);
  ASSERT_TRUE(namesOnly);
  EXPECT_EQ(namesOnly->getAttribute("cn")->size(), 0);
  // An empty name list selects all attributes.
  DList empty;
  std::unique_ptr<DEntry> whole = FFNode::genEntry(a_->getEntry(), &empty, false);
  EXPECT_EQ(whole->size(), 2);
  EXPECT_EQ(FFNode::genEntry(nullptr, nullptr, false), nullptr);
}

TEST_F(Tree, RemoveTakesTheSubtree) {
  EXPECT_TRUE(a_->remove());
  EXPECT_EQ(root_.findNode("cn=c,cn=a,o=x"), nullptr);
  EXPECT_EQ(root_.findNode("cn=a,o=x"), nullptr);
  EXPECT_EQ(root_.findNode("cn=b,o=x"), b_);
  // The root cannot be removed, and the refused call must leave its children in place.
  EXPECT_FALSE(root_.remove());
  EXPECT_TRUE(root_.hasChildren());
  EXPECT_FALSE(y_->hasChildren());
}

TEST(TreeCopies, KeepEveryValue) {
  Attribute source("mixed");
  source.addValue(42);
  source.addValue(-7L);
  source.addValue(static_cast<const char*>(nullptr));
  source.addDuplicate("text");
  char raw[] = {'b', '\0', 'n'};
  Dbinary bytes{3, raw, nullptr};
  source.addValue(&bytes);
  std::int32_t flag = 1;
  // Appended to the value list directly to get a DT_BOOL item, which the copy turns into the text
  // "TRUE".
  source.getValues()->append(&flag, DT_BOOL, nullptr);
  std::unique_ptr<Attribute> copy = FFNode::copy(&source);
  ASSERT_EQ(copy->size(), 6);
  EXPECT_NE(copy->getName(), source.getName());
  DListItem* item = copy->getValues()->getHead();
  const struct {
    int type;
    // A null text means that the loop checks only the type; the null string and the binary value
    // are checked after it.
    const char* text;
  } expected[] = {{DT_STRING, "42"}, {DT_STRING, "-7"}, {DT_STRING, nullptr},
                  {DT_STRING, "text"}, {DT_BINARY, nullptr}, {DT_STRING, "TRUE"}};
  for (const auto& e : expected) {
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getType(), e.type);
    if (e.text) {
      EXPECT_STREQ(static_cast<const char*>(item->getValue()), e.text);
    }
    item = item->getNext();
  }
  // The tail is "TRUE", so the item before it is the binary value. Its embedded zero byte shows
  // that the copy goes by length, not by string end.
  auto* copied = static_cast<Dbinary*>(copy->getValues()->getTail()->getPrevious()->getValue());
  EXPECT_EQ(copied->length, 3);
  EXPECT_NE(copied->data, raw);
  EXPECT_EQ(std::string(static_cast<char*>(copied->data), 3), std::string(raw, 3));
  EXPECT_EQ(copy->getValues()->getHead()->getNext()->getNext()->getValue(), nullptr);
}

// Values that are themselves objects must be duplicated with their contents, not shared by
// pointer. One result list holds both an entry and an exception, so the copy has to follow each
// item's type.
TEST(TreeCopies, ObjectsAreCopiedWhole) {
  ModificationSet mods;
  mods.add(MOD_DELETE, std::make_unique<Attribute>("cn", "a"));
  std::unique_ptr<DList> list = FFNode::copy(mods.getValues());
  ASSERT_EQ(list->size(), 1);
  auto* m = static_cast<Modification*>(list->getHead()->getValue());
  EXPECT_NE(m, mods.getFirstModification());
  EXPECT_EQ(m->getOp(), MOD_DELETE);
  EXPECT_STREQ(static_cast<const char*>(m->getAttribute()->getFirstValue()), "a");
  SearchResults results;
  results.addEntry(Entry("cn=a", "person", "a"));
  results.addException(std::make_unique<DException>("x", 609, "y"));
  std::unique_ptr<DList> copied = FFNode::copy(results.getValues());
  ASSERT_EQ(copied->size(), 2);
  EXPECT_STREQ(static_cast<DEntry*>(copied->getHead()->getValue())->getDN(), "cn=a");
  EXPECT_EQ(static_cast<DException*>(copied->getTail()->getValue())->getErrorCode(), 609);
}

TEST_F(Tree, SaveWritesParentsFirstAndReadsBack) {
  // LDIF readers skip spaces after the colon, so a value with a leading space survives only when
  // written as base64.
  a_->getEntry()->addAttribute(new Attribute("description", " needs base64"));
  std::string file = path("tree.ldif");
  FILE* f = std::fopen(file.c_str(), "w");
  DException* x = nullptr;
  EXPECT_TRUE(root_.save(f, &x));
  EXPECT_EQ(x, nullptr);
  std::fclose(f);

  f = std::fopen(file.c_str(), "r");
  LdifReader reader(f);
  Names dns;
  std::unique_ptr<DEntry> a;
  while (std::unique_ptr<DEntry> e = reader.readEntry()) {
    dns.push_back(e->getDN());
    if (dns.back() == "cn=a,o=x") a = std::move(e);
  }
  std::fclose(f);
  // readEntry() returns null to end the loop, so the error has to be checked to tell a complete
  // read from a broken one.
  EXPECT_EQ(reader.error(), nullptr);
  EXPECT_EQ(dns, (Names{"o=x", "cn=a,o=x", "cn=c,cn=a,o=x", "cn=b,o=x", "o=y"}));
  ASSERT_TRUE(a);
  EXPECT_STREQ(static_cast<const char*>(a->getAttribute("description")->getFirstValue()), " needs base64");

  // Reading the same file with libldap keeps a mistake shared by the writer and LdifReader from
  // going unnoticed.
  Names libldapDns;
  for (const LibldapRecord& r : ReadWithLibldap(file)) libldapDns.push_back(r.dn);
  EXPECT_EQ(libldapDns, dns);
}

TEST_F(Tree, SaveStopsAtTheFirstFailure) {
  // A colon ends the attribute name in LDIF, so this name cannot be written and saving fails at
  // cn=b.
  b_->getEntry()->addAttribute(new Attribute("bad:name", "x"));
  std::string file = path("bad.ldif");
  FILE* f = std::fopen(file.c_str(), "w");
  DException* x = nullptr;
  EXPECT_FALSE(root_.save(f, &x));
  std::fclose(f);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->getErrorCode(), 606);
  delete x;
  // o=y comes after cn=b in the save order, so its absence shows that nothing was written past the
  // failure.
  EXPECT_EQ(contents(file).find("o=y"), std::string::npos);
}

TEST_F(Tree, RootEntryWithTheEmptyDn) {
  root_.setEntry(Entry("", "top", nullptr));
  // Once the root has an entry, a base search returns it under the empty DN, unlike the empty
  // result it gives without one.
  EXPECT_EQ(search(&root_, SCOPE_BASE, "(objectclass=top)"), (Names{""}));
  std::string file = path("root.ldif");
  FILE* f = std::fopen(file.c_str(), "w");
  EXPECT_TRUE(root_.writeEntry(f, nullptr));
  std::fclose(f);
  EXPECT_EQ(contents(file), "dn: \nobjectclass: top\n\n");
  root_.resetEntry();
  EXPECT_EQ(root_.getEntry(), nullptr);
}

}  // namespace
}  // namespace wytds
