// A string-keyed AVL tree of caller-owned items: each item yields its key
// (compared with strcmp), the tree owns only its nodes. The directory client
// keeps its name and location caches in such trees. No locking of its own.
#ifndef ZEB_ELEMENTS_ZAVL_TREE_H_
#define ZEB_ELEMENTS_ZAVL_TREE_H_

#include <cstdint>

using zAVLKeyFunction = const char* (*)(const void* item);
using zAVLFreeFunction = void (*)(void* item);

struct _zAVLNode {
  const char* key;  // belongs to the item; must not change while it is in the tree
  int height;       // 1 for a leaf
  void* item;
  _zAVLNode* parent;
  _zAVLNode* left;
  _zAVLNode* right;
};

struct zAVLTree {
  _zAVLNode* root;
  uint32_t count;
  zAVLKeyFunction getkey;
};

struct zAVLCursor {
  const zAVLTree* tree;
  _zAVLNode* node;  // of the item last returned; null at the end
};

// Result codes of zAVLInsert and zAVLDelete.
inline constexpr int ZAVL_OK = 0;
inline constexpr int ZAVL_DUPLICATE = 3;  // the tree is unchanged; the item stays the caller's
inline constexpr int ZAVL_FAILED = -1;    // no memory, or no such key

// An empty tree, or null when it cannot be allocated.
zAVLTree* zAVLAllocTree(zAVLKeyFunction getkey);
// Frees every node (calling freeItem, when not null, on each item, children
// before parents), then the tree.
void zAVLFreeTree(zAVLTree* tree, zAVLFreeFunction freeItem);
int zAVLInsert(zAVLTree* tree, void* item);
// The item with exactly that key, or null.
void* zAVLSearch(const zAVLTree* tree, const char* key);
// Removes the node of key; the item is not freed.
int zAVLDelete(zAVLTree* tree, const char* key);
// In-order walk: the lowest item, then each next one; null at the end (and
// again after it). The tree must not change during a walk.
void* zAVLFirst(zAVLCursor* cursor, const zAVLTree* tree);
void* zAVLNext(zAVLCursor* cursor);

// Internals, named for tests of the tree's shape.
_zAVLNode* zAVLCloseSearchNode(const zAVLTree* tree, const char* key);
void zAVLRebalanceNode(zAVLTree* tree, _zAVLNode* node);
void zAVLFreeBranch(_zAVLNode* node, zAVLFreeFunction freeItem);
void zAVLFillVacancy(zAVLTree* tree, _zAVLNode* parent, _zAVLNode** slot, _zAVLNode* left,
                     _zAVLNode* right);

#endif  // ZEB_ELEMENTS_ZAVL_TREE_H_
