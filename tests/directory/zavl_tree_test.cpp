// The string-keyed AVL tree: shape after rotations, deletions of every kind
// of node, walk order, duplicates and the free function.
#include "elements/zavl_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The items are plain C strings, so each item is its own key.
const char* KeyOf(const void* item) { return static_cast<const char*>(item); }

// A global, because the callback receives only the item. A test must reset it before counting.
int freed = 0;
void CountFree(void*) { ++freed; }

// Collects the keys in cursor order, then steps once more to check that the end is stable. An
// empty tree gives an empty list.
std::vector<std::string> Walk(const zAVLTree* tree) {
  std::vector<std::string> keys;
  zAVLCursor cursor;
  for (void* item = zAVLFirst(&cursor, tree); item != nullptr; item = zAVLNext(&cursor))
    keys.emplace_back(static_cast<const char*>(item));
  EXPECT_EQ(zAVLNext(&cursor), nullptr) << "a finished walk stays finished";
  return keys;
}

// Checks order, heights, balance and parent links below node; its height.
int CheckNode(const _zAVLNode* node, const _zAVLNode* parent) {
  // An empty subtree has height 0, which makes a leaf 1.
  if (node == nullptr) return 0;
  EXPECT_EQ(node->parent, parent) << node->key;
  // Only direct children are compared with the node. A key misplaced further down shows up in the
  // tests' Walk expectations instead.
  if (node->left != nullptr) {
    EXPECT_LT(std::strcmp(node->left->key, node->key), 0);
  }
  if (node->right != nullptr) {
    EXPECT_GT(std::strcmp(node->right->key, node->key), 0);
  }
  const int left = CheckNode(node->left, node);
  const int right = CheckNode(node->right, node);
  EXPECT_LE(std::abs(right - left), 1) << "unbalanced at " << node->key;
  const int height = 1 + std::max(left, right);
  // The stored height is compared with one recomputed from the leaves up, so a rotation that
  // forgets to update it is caught.
  EXPECT_EQ(node->height, height) << node->key;
  return height;
}

class ZavlTree : public ::testing::Test {
 protected:
  ZavlTree() : tree(zAVLAllocTree(KeyOf)) {}
  // No free function is passed, since the fixture's items are string literals.
  ~ZavlTree() override { zAVLFreeTree(tree, nullptr); }
  void Insert(std::vector<const char*> keys) {
    // ASSERT_EQ needs a function returning void and leaves only Insert, so the calling test goes
    // on after a failure. The const_cast just fits the parameter type; the literals must not be
    // written to.
    for (const char* key : keys) ASSERT_EQ(zAVLInsert(tree, const_cast<char*>(key)), ZAVL_OK);
  }
  zAVLTree* tree;
};

TEST_F(ZavlTree, AscendingInsertsRotateIntoABalancedTree) {
  // Rotations follow c, e, f and g. The root moves from a to b at c, and from b to d at f, leaving
  // a full tree of height 3.
  Insert({"a", "b", "c", "d", "e", "f", "g"});
  ASSERT_NE(tree->root, nullptr);
  EXPECT_STREQ(tree->root->key, "d");
  EXPECT_EQ(tree->root->height, 3);
  EXPECT_EQ(tree->count, 7u);
  CheckNode(tree->root, nullptr);
  EXPECT_EQ(Walk(tree), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
}

TEST_F(ZavlTree, DoubleRotationsAndCaseOrder) {
  // Keys compare by byte value, so "B" (66) sorts before "a" (97). Inserted last, it also forces a
  // single right rotation at c.
  Insert({"m", "c", "f", "x", "q", "a", "B"});  // left-right at m, right-left at x
  CheckNode(tree->root, nullptr);
  EXPECT_EQ(Walk(tree), (std::vector<std::string>{"B", "a", "c", "f", "m", "q", "x"}));
  EXPECT_STREQ(static_cast<const char*>(zAVLSearch(tree, "q")), "q");
  EXPECT_EQ(zAVLSearch(tree, "Q"), nullptr);
}

TEST_F(ZavlTree, DeletesLeavesInnerNodesAndTheRootKeepingOrderAndBalance) {
  // Listed level by level, so the inserts build a full tree of 15 nodes without any rotation.
  std::vector<const char*> keys = {"h", "d", "l", "b", "f", "j", "n", "a", "c", "e", "g",
                                   "i", "k", "m", "o"};
  Insert(keys);
  // A leaf, a node with one child (after the leaf went), two children deep
  // in the tree (predecessor not the left child), then the root.
  for (const char* key : {"a", "b", "l", "h"}) {
    // For l the predecessor is k, the right child of j. For h it is g, two levels below d.
    ASSERT_EQ(zAVLDelete(tree, key), ZAVL_OK) << key;
    CheckNode(tree->root, nullptr);
    EXPECT_EQ(zAVLSearch(tree, key), nullptr);
  }
  EXPECT_EQ(Walk(tree), (std::vector<std::string>{"c", "d", "e", "f", "g", "i", "j", "k", "m",
                                                  "n", "o"}));
  EXPECT_EQ(tree->count, 11u);
  EXPECT_EQ(zAVLDelete(tree, "h"), ZAVL_FAILED);
}

// Uses no fixture because the test frees the tree itself, and the fixture's destructor would free
// it again.
TEST(ZavlTreeEdges, EmptyDuplicateAndFree) {
  zAVLTree* tree = zAVLAllocTree(KeyOf);
  zAVLCursor cursor;
  EXPECT_EQ(zAVLSearch(tree, "a"), nullptr);
  EXPECT_EQ(zAVLFirst(&cursor, tree), nullptr);
  EXPECT_EQ(zAVLDelete(tree, "a"), ZAVL_FAILED);
  // Equal text at two addresses: the pointer comparison below shows that the rejected duplicate
  // did not replace the first item.
  char first[] = "same";
  char second[] = "same";
  EXPECT_EQ(zAVLInsert(tree, first), ZAVL_OK);
  EXPECT_EQ(zAVLInsert(tree, second), ZAVL_DUPLICATE);
  EXPECT_EQ(tree->count, 1u);
  EXPECT_EQ(zAVLSearch(tree, "same"), first);
  char other[] = "other";
  zAVLInsert(tree, other);
  freed = 0;
  zAVLFreeTree(tree, CountFree);
  // Counts first and other. The rejected second never entered the tree and stays with the caller.
  EXPECT_EQ(freed, 2);
}

}  // namespace
