// The string-keyed AVL tree.
#include "elements/zavl_tree.h"

#include <cstring>
#include <new>

namespace {

// Keeps items in a balanced binary tree ordered by strcmp on their keys. Insert, search and delete
// all start from zAVLCloseSearchNode, which finds the key or the place where it would hang. Insert
// and delete then change the links and walk up to the root, where zAVLRebalanceNode renews each
// height and rotates where the two sides differ by two. Nodes carry parent pointers, which the
// upward walk and the cursor depend on. The code takes no lock of its own.
int heightOf(const _zAVLNode* node) { return node != nullptr ? node->height : 0; }

void recomputeHeight(_zAVLNode* node) {
  const int left = heightOf(node->left);
  const int right = heightOf(node->right);
  node->height = 1 + (left > right ? left : right);
}

// The pointer that holds node: its parent's left or right link, or the root.
_zAVLNode** slotOf(zAVLTree* tree, _zAVLNode* node) {
  _zAVLNode* parent = node->parent;
  if (parent == nullptr) return &tree->root;
  // The side is found by comparing keys, not pointers, so a key must not change while its node is
  // in the tree.
  return std::strcmp(node->key, parent->key) < 0 ? &parent->left : &parent->right;
}

void setLeft(_zAVLNode* node, _zAVLNode* child) {
  node->left = child;
  if (child != nullptr) child->parent = node;
}

void setRight(_zAVLNode* node, _zAVLNode* child) {
  node->right = child;
  if (child != nullptr) child->parent = node;
}

// Puts replacement into node's slot under node's old parent.
void takePlace(_zAVLNode** slot, _zAVLNode* parent, _zAVLNode* replacement) {
  *slot = replacement;
  replacement->parent = parent;
}

void rebalanceUpFrom(zAVLTree* tree, _zAVLNode* node) {
  while (node != nullptr) {
    // Read first, because a rotation puts node below a new top and changes its parent.
    _zAVLNode* parent = node->parent;
    zAVLRebalanceNode(tree, node);
    node = parent;
  }
}

_zAVLNode* leftmost(_zAVLNode* node) {
  while (node != nullptr && node->left != nullptr) node = node->left;
  return node;
}

}  // namespace

zAVLTree* zAVLAllocTree(zAVLKeyFunction getkey) {
  zAVLTree* tree = new (std::nothrow) zAVLTree;
  if (tree != nullptr) *tree = zAVLTree{nullptr, 0, getkey};
  return tree;
}

void zAVLFreeBranch(_zAVLNode* node, zAVLFreeFunction freeItem) {
  if (node == nullptr) return;
  zAVLFreeBranch(node->left, freeItem);
  // Both branches go before the node that points to them. With a null freeItem the nodes are
  // deleted and the items are left alone.
  zAVLFreeBranch(node->right, freeItem);
  if (freeItem != nullptr) freeItem(node->item);
  delete node;
}

void zAVLFreeTree(zAVLTree* tree, zAVLFreeFunction freeItem) {
  zAVLFreeBranch(tree->root, freeItem);
  delete tree;
}

_zAVLNode* zAVLCloseSearchNode(const zAVLTree* tree, const char* key) {
  _zAVLNode* node = tree->root;
  while (node != nullptr) {
    const int order = std::strcmp(node->key, key);
    if (order == 0) return node;
    _zAVLNode* next = order > 0 ? node->left : node->right;
    // The last node before a missing child is returned, which is where an insert hangs the new
    // key. Callers must therefore compare the key themselves; null means an empty tree.
    if (next == nullptr) return node;
    node = next;
  }
  return nullptr;
}

void zAVLRebalanceNode(zAVLTree* tree, _zAVLNode* node) {
  // The slot and the parent are taken before the rotation overwrites the links they are derived
  // from.
  _zAVLNode** slot = slotOf(tree, node);
  _zAVLNode* parent = node->parent;
  const int balance = heightOf(node->right) - heightOf(node->left);
  if (balance <= -2) {
    _zAVLNode* l = node->left;
    // Equal heights, which can arise after a deletion, also take the single rotation. The double
    // one is for a taller inner side: inserting c, a, b leaves c with left child a, whose right
    // child b is higher, so b becomes the top with a and c below it.
    if (heightOf(l->right) <= heightOf(l->left)) {
      setLeft(node, l->right);
      setRight(l, node);
      takePlace(slot, parent, l);
      recomputeHeight(node);
      recomputeHeight(l);
    } else {
      _zAVLNode* m = l->right;
      setLeft(node, m->right);
      setRight(l, m->left);
      setRight(m, node);
      setLeft(m, l);
      takePlace(slot, parent, m);
      // The two lowered nodes come first, since the height of the new top is computed from theirs.
      recomputeHeight(node);
      recomputeHeight(l);
      recomputeHeight(m);
    }
  } else if (balance >= 2) {
    _zAVLNode* r = node->right;
    if (heightOf(r->left) <= heightOf(r->right)) {
      setRight(node, r->left);
      setLeft(r, node);
      takePlace(slot, parent, r);
      recomputeHeight(node);
      recomputeHeight(r);
    } else {
      _zAVLNode* m = r->left;
      setRight(node, m->left);
      setLeft(r, m->right);
      setLeft(m, node);
      setRight(m, r);
      takePlace(slot, parent, m);
      recomputeHeight(node);
      recomputeHeight(r);
      recomputeHeight(m);
    }
  } else {
    recomputeHeight(node);
  }
}

// The node keeps the key pointer that getkey returns, so the key text must live as long as the
// node. On a duplicate or a failed allocation the tree is unchanged and the item stays with the
// caller.
int zAVLInsert(zAVLTree* tree, void* item) {
  _zAVLNode* node = new (std::nothrow) _zAVLNode;
  if (node == nullptr) return ZAVL_FAILED;
  *node = _zAVLNode{tree->getkey(item), 1, item, nullptr, nullptr, nullptr};
  if (tree->root == nullptr) {
    tree->root = node;
  } else {
    _zAVLNode* found = zAVLCloseSearchNode(tree, node->key);
    const int order = std::strcmp(node->key, found->key);
    if (order == 0) {
      delete node;
      return ZAVL_DUPLICATE;
    }
    if (order < 0) {
      setLeft(found, node);
    } else {
      setRight(found, node);
    }
    // The found node had a free side, so a new leaf there cannot unbalance it; its height is
    // enough, and rebalancing begins at its parent.
    recomputeHeight(found);
    rebalanceUpFrom(tree, found->parent);
  }
  ++tree->count;
  return ZAVL_OK;
}

void* zAVLSearch(const zAVLTree* tree, const char* key) {
  _zAVLNode* node = zAVLCloseSearchNode(tree, key);
  return node != nullptr && std::strcmp(node->key, key) == 0 ? node->item : nullptr;
}

void zAVLFillVacancy(zAVLTree* tree, _zAVLNode* parent, _zAVLNode** slot, _zAVLNode* left,
                     _zAVLNode* right) {
  _zAVLNode* start = parent;
  // With a left branch, its largest node p fills the gap. Deleting d, which has b (with children a
  // and c) on its left and e on its right, moves c up with b and e below it. Rebalancing then
  // starts at b, the lowest node whose branch changed.
  if (left != nullptr) {
    _zAVLNode* p = left;
    while (p->right != nullptr) p = p->right;
    if (p != left) {
      // p's old parent and left child are used before the lines below overwrite both.
      start = p->parent;
      setRight(p->parent, p->left);
      setLeft(p, left);
    } else {
      start = p;
    }
    setRight(p, right);
    takePlace(slot, parent, p);
  } else if (right != nullptr) {
    takePlace(slot, parent, right);
  } else {
    *slot = nullptr;
  }
  rebalanceUpFrom(tree, start);
}

int zAVLDelete(zAVLTree* tree, const char* key) {
  _zAVLNode* node = zAVLCloseSearchNode(tree, key);
  if (node == nullptr || std::strcmp(node->key, key) != 0) return ZAVL_FAILED;
  zAVLFillVacancy(tree, node->parent, slotOf(tree, node), node->left, node->right);
  // The node is freed but not its item, which remains the caller's to release.
  delete node;
  --tree->count;
  return ZAVL_OK;
}

void* zAVLFirst(zAVLCursor* cursor, const zAVLTree* tree) {
  cursor->tree = tree;
  cursor->node = leftmost(tree->root);
  return cursor->node != nullptr ? cursor->node->item : nullptr;
}

void* zAVLNext(zAVLCursor* cursor) {
  // The cursor points straight at a node, so that node must not be deleted between calls. Past the
  // last item the pointer is null and further calls keep returning null.
  _zAVLNode* node = cursor->node;
  if (node == nullptr) return nullptr;
  // The next key is the smallest in the right branch; without one, it is the first ancestor
  // reached from its left side.
  if (node->right != nullptr) {
    node = leftmost(node->right);
  } else {
    while (node->parent != nullptr && node->parent->right == node) node = node->parent;
    node = node->parent;
  }
  cursor->node = node;
  return node != nullptr ? node->item : nullptr;
}
