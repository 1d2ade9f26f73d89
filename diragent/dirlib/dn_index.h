// DnIndex: the nodes of a flat file's tree by canonical DN, without regard to
// case: an open-addressing table of node pointers, each beside the hash and
// the text of its DN, so that a lookup compares DNs without reaching
// the node (on a large tree each step to another object is a cache miss).
// A node's DN must stay as it is while the node is indexed.
#ifndef ZEB_DIRAGENT_DIRLIB_DN_INDEX_H_
#define ZEB_DIRAGENT_DIRLIB_DN_INDEX_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "diragent/dirlib/entry_tree.h"

namespace wytds {

class DnIndex {
 public:
  // Whether two DNs are the same without regard to the case of ASCII letters.
  static bool same(std::string_view a, std::string_view b);
  // A hash of dn that DNs that are the same share.
  static std::size_t hash(std::string_view dn);

  // Indexes node (which holds an entry) under its entry's DN; false when a
  // node of that DN is indexed already.
  bool insert(FFNode* node);
  // The node of dn; null when none.
  FFNode* find(std::string_view dn) const;
  // Takes node out of the index when it is in it.
  void erase(const FFNode* node);
  void clear();

 private:
  struct Slot {
    std::size_t hash;
    const char* dn;  // the node's entry's DN
    FFNode* node;    // null: a free slot
  };

  // The slot of dn, or the free slot where it would go.
  std::size_t slotOf(std::string_view dn, std::size_t hash) const;
  void grow(std::size_t capacity);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_DN_INDEX_H_
