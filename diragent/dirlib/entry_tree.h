// FFNode: one node of the in-memory entry tree of an LDIF flat file, with
// lookup by DN, the three search scopes, the copies that enter and leave the
// tree, and saving the tree as LDIF.
#ifndef ZEB_DIRAGENT_DIRLIB_ENTRY_TREE_H_
#define ZEB_DIRAGENT_DIRLIB_ENTRY_TREE_H_

#include <cstdio>
#include <memory>
#include <vector>

#include "diragent/dirlib/attribute.h"
#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/filter.h"
#include "diragent/dirlib/modification.h"
#include "diragent/dirlib/search_results.h"

namespace wytds {

enum : int { SCOPE_BASE = 0, SCOPE_ONELEVEL = 1, SCOPE_SUBTREE = 2 };

// The root has no parent and holds an entry only when one with the empty DN
// was added. The tree's owner keeps every DN canonical (dn_normalize), each
// node below its parent's DN, and DNs unique without regard to case.
class FFNode {
 public:
  FFNode(FFNode* parent, std::unique_ptr<DEntry> entry) : parent_(parent), entry_(std::move(entry)) {}
  FFNode(const FFNode&) = delete;
  FFNode& operator=(const FFNode&) = delete;

  // The node of dn in this subtree (this node for the empty DN); null when none.
  FFNode* findNode(const char* dn);
  // findNode of the text after dn's first RDN (cut by the DN rules); null
  // when dn has one RDN only.
  FFNode* findParent(const char* dn);

  FFNode* getParent() const { return parent_; }
  DEntry* getEntry() const { return entry_.get(); }
  void setEntry(std::unique_ptr<DEntry> entry) { entry_ = std::move(entry); }
  void resetEntry() { entry_.reset(); }
  std::unique_ptr<DEntry> takeEntry() { return std::move(entry_); }
  bool hasChildren() const { return !children_.empty(); }

  // Appends a child node that owns entry and returns it.
  FFNode* add(std::unique_ptr<DEntry> entry);
  // Deletes this node with its subtree from its parent; false for the root,
  // which stays.
  bool remove();

  // Adds to results a copy (genEntry) of every entry of the scope that
  // satisfies filter (every entry for a null filter): the base node, its
  // children, or the whole subtree, parents before children.
  void search(int scope, const DFilter* filter, DList* attrs, bool attrsOnly, SearchResults* results);

  // A copy of entry: whole without attrs (null or empty); with attrs, the DN
  // and the named attributes in that order, or null when one is missing.
  // attrsOnly leaves the attributes without values.
  static std::unique_ptr<DEntry> genEntry(DEntry* entry, DList* attrs, bool attrsOnly);

  // Writes this node's entry, then each child's subtree; stops at the first
  // failure, which *exc (when given) describes.
  bool save(FILE* file, DException** exc) const;
  bool writeEntry(FILE* file, DException** exc) const;

  // Deep copies in the tree's form: text stays text, numbers and flags become
  // text, binary values stay binary, objects are copied whole; a cell without
  // a value stays without one.
  static std::unique_ptr<DEntry> copy(const DEntry* entry);
  static std::unique_ptr<AttributeSet> copy(const AttributeSet* set);
  static std::unique_ptr<DList> copy(const DList* list);
  static std::unique_ptr<DListItem> copy(const DListItem* item);
  static std::unique_ptr<Attribute> copy(const Attribute* attribute);
  static std::unique_ptr<Modification> copy(const Modification* modification);

 private:
  FFNode* parent_;
  std::unique_ptr<DEntry> entry_;
  std::vector<std::unique_ptr<FFNode>> children_;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_ENTRY_TREE_H_
