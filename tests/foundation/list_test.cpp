// Intrusive lists: linking, unlinking, navigation by container, misuse.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/zeb_list.h"
#include "foundation/base/zeb_locked_list.h"
#include "foundation/base/zeb_log.h"
#include "tests/foundation/test_support.h"

namespace {

// A listed object with its link.
struct Node {
  explicit Node(std::string n) : name(std::move(n)) {}
  std::string name;
  // The link remembers the object passed to AddToList as its container, and First, Last, Next and
  // Prev return that object as an untyped pointer, hence the casts to Node* in the walks.
  GenericItem link;
};

class ListTest : public ::testing::Test {
 protected:
  // The container and the id belong to the list itself; an item reaches this owner through
  // ListContainer, and the traces name the list by the id.
  ListTest() { list.SetContainer(&owner, "Nodes"); }

  // Names of the containers, head to tail, and checks that walking back
  // gives the same order and that the count matches.
  std::vector<std::string> Walk() {
    std::vector<std::string> forward;
    for (auto* n = static_cast<Node*>(list.First()); n != nullptr;
         n = static_cast<Node*>(n->link.Next()))
      forward.push_back(n->name);
    // Each name goes in at the front, so the tail-to-head walk also yields head-to-tail order and
    // can be compared directly with forward.
    std::vector<std::string> backward;
    for (auto* n = static_cast<Node*>(list.Last()); n != nullptr;
         n = static_cast<Node*>(n->link.Prev()))
      backward.insert(backward.begin(), n->name);
    // These are EXPECT checks because an ASSERT cannot be used in a function that returns a value;
    // the caller still gets the names to compare.
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), list.NumItems());
    return forward;
  }

  int owner = 0;
  GenericList list;
  // Declared after list so that they are destroyed before it: a node that is still linked at the
  // end of a test unlinks itself from a list that still exists.
  Node a{"a"}, b{"b"}, c{"c"}, d{"d"};
};

using Names = std::vector<std::string>;

TEST_F(ListTest, EmptyList) {
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
  EXPECT_EQ(list.NumItems(), 0u);
  EXPECT_STREQ(list.Id(), "Nodes");
  EXPECT_EQ(list.Container(), &owner);
}

TEST_F(ListTest, AppendAndInsertAtTheEnds) {
  // The second argument picks the end: 1 appends, 0 puts the item at the head. The order goes from
  // a to a, b and then c, a, b.
  EXPECT_EQ(a.link.AddToList(&list, 1, &a), 1);
  b.link.AddToList(&list, 1, &b);
  c.link.AddToList(&list, 0, &c);
  EXPECT_EQ(Walk(), (Names{"c", "a", "b"}));
  EXPECT_EQ(a.link.Container(), &a);
  EXPECT_EQ(a.link.ListContainer(), &owner);
}

TEST_F(ListTest, ConstructorLinks) {
  Node e{"e"};
  a.link.AddToList(&list, 1, &a);
  // This link stands apart from the object it represents: the list hands out e while e.link stays
  // on no list.
  GenericItem extra(&list, 0, &e);
  EXPECT_EQ(list.First(), &e);
  EXPECT_EQ(list.NumItems(), 2u);
  extra.RemoveFromList();
}

TEST_F(ListTest, AddingTwiceToOneListLeavesOneLink) {
  a.link.AddToList(&list, 1, &a);
  b.link.AddToList(&list, 1, &b);
  int other = 0;
  a.link.AddToList(&list, 1, &other);  // neither position nor container change
  EXPECT_EQ(Walk(), (Names{"a", "b"}));
  EXPECT_EQ(a.link.Container(), &a);
}

TEST_F(ListTest, ItemOnAnotherListStaysThere) {
  GenericList other;
  other.SetContainer(nullptr, "Other");
  a.link.AddToList(&list, 1, &a);
  // An item is on one list at a time. The second call leaves it on the first list and the other
  // list empty; moving it takes RemoveFromList first.
  a.link.AddToList(&other, 1, &a);
  EXPECT_EQ(Walk(), (Names{"a"}));
  EXPECT_EQ(other.NumItems(), 0u);
  EXPECT_EQ(other.First(), nullptr);
}

TEST_F(ListTest, InsertInListBeforeAndAfter) {
  struct Case {
    const char* what;
    Node* at;
    // 1 puts d directly ahead of the item at, 0 directly behind it.
    int before;
    Names expected;
  };
  // Each case starts from a, b, c and inserts d.
  const Case cases[] = {
      {"before the head", &a, 1, {"d", "a", "b", "c"}},
      {"after the head", &a, 0, {"a", "d", "b", "c"}},
      {"before the middle", &b, 1, {"a", "d", "b", "c"}},
      {"after the middle", &b, 0, {"a", "b", "d", "c"}},
      {"before the tail", &c, 1, {"a", "b", "d", "c"}},
      {"after the tail", &c, 0, {"a", "b", "c", "d"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (Node* n : {&a, &b, &c}) n->link.AddToList(&list, 1, n);
    EXPECT_EQ(d.link.InsertInList(&k.at->link, k.before, &d), 1);
    EXPECT_EQ(Walk(), k.expected);
    // The nodes live on across the cases. If they stayed linked, AddToList and InsertInList would
    // leave them in place, and d would still be at the head when the second case starts.
    for (Node* n : {&a, &b, &c, &d}) n->link.RemoveFromList();
  }
}

TEST_F(ListTest, InsertInListNextToAnUnlinkedItemDoesNothing) {
  // The result is 1 here although nothing was linked, so it does not tell whether the insertion
  // took place; List() does.
  EXPECT_EQ(d.link.InsertInList(&a.link, 1, &d), 1);
  EXPECT_EQ(d.link.List(), nullptr);
  b.link.AddToList(&list, 1, &b);
  a.link.AddToList(&list, 1, &a);
  d.link.AddToList(&list, 1, &d);
  d.link.InsertInList(&b.link, 1, &d);  // already linked: stays at the tail
  EXPECT_EQ(Walk(), (Names{"b", "a", "d"}));
}

TEST_F(ListTest, RemoveHeadMiddleTailAndOnly) {
  // The removals below take the four positions in turn: b has neighbours on both sides, a is the
  // head, d is the tail, and c is then the only item.
  for (Node* n : {&a, &b, &c, &d}) n->link.AddToList(&list, 1, n);
  b.link.RemoveFromList();
  EXPECT_EQ(Walk(), (Names{"a", "c", "d"}));
  a.link.RemoveFromList();
  EXPECT_EQ(Walk(), (Names{"c", "d"}));
  d.link.RemoveFromList();
  EXPECT_EQ(Walk(), (Names{"c"}));
  c.link.RemoveFromList();
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
  EXPECT_EQ(list.NumItems(), 0u);
  EXPECT_EQ(c.link.List(), nullptr);
  EXPECT_EQ(c.link.Container(), &c);  // the container stays
  EXPECT_EQ(c.link.Next(), nullptr);
}

TEST_F(ListTest, DestroyingALinkedItemUnlinksIt) {
  a.link.AddToList(&list, 1, &a);
  {
    Node temporary{"t"};
    temporary.link.AddToList(&list, 1, &temporary);
    // Counted inside the block, since temporary leaves the list in its destructor at the closing
    // brace.
    EXPECT_EQ(list.NumItems(), 2u);
  }
  EXPECT_EQ(Walk(), (Names{"a"}));
  { Node unlinked{"u"}; }  // on no list: nothing happens
  EXPECT_EQ(Walk(), (Names{"a"}));
}

TEST_F(ListTest, ListContainerOfAnUnlinkedItemIsNull) {
  EXPECT_EQ(a.link.ListContainer(), nullptr);
}

TEST_F(ListTest, TracesNameTheLists) {
  // The capture has to exist before the calls whose records it is asked for.
  TraceCapture trace("ZEB.list");
  GenericList other;
  other.SetContainer(nullptr, "Other");
  a.link.AddToList(&list, 1, &a);
  a.link.AddToList(&other, 1, &a);
  EXPECT_TRUE(trace.Has("!!! - Appending to Nodes"));
  EXPECT_TRUE(trace.Has("!!! - Item already on list Nodes, cannot put on Other"));
}

TEST(ListErrors, RemovingAnUnlinkedItemIsReported) {
  TempLogFolder folder;
  // Until this call, messages are queued instead of written, and LogLines would not find the
  // report.
  zebLogOk();
  GenericItem item;
  // The misuse shows only in the log: the call returns 1 and leaves the item usable.
  EXPECT_EQ(item.RemoveFromList(), 1);
  std::vector<std::string> lines = folder.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the line is compared, because the source line number that follows changes
  // with edits to zeb_list.cpp.
  EXPECT_EQ(lines[0].rfind("ZEBYDERR Reason(0) RetCode(10071) Detail(ZEBRC_FAILED_NOTONLIST) zeb_list.cpp ", 0), 0u)
      << lines[0];
}

TEST(LockedListTest, LockGuardsTheList) {
  LockedList shared;
  shared.SetContainer(nullptr, "Shared");
  // Declared after shared, so the nodes go first and no link outlives its list.
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < 400; ++i) nodes.push_back(std::make_unique<Node>(std::to_string(i)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the thread runs. Each thread links
    // its own hundred nodes, 200 to 299 for t = 2, so only the list is shared.
    threads.emplace_back([&, t] {
      for (int i = t * 100; i < t * 100 + 100; ++i) {
        shared.Lock();
        // Even numbers go to the head and odd ones to the tail, so the threads compete for both
        // ends.
        nodes[i]->link.AddToList(&shared, i % 2, nodes[i].get());
        shared.Unlock();
      }
    });
  }
  // After the joins only this thread uses the list, so the reads and removals below take no lock.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.NumItems(), 400u);
  unsigned walked = 0;
  for (auto* n = static_cast<Node*>(shared.First()); n != nullptr;
       n = static_cast<Node*>(n->link.Next()))
    ++walked;
  // The walk checks the chain itself, apart from the counter that NumItems reports.
  EXPECT_EQ(walked, 400u);
  for (auto& n : nodes) n->link.RemoveFromList();
}

}  // namespace
