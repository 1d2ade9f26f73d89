// Modification (one change to one attribute) and ModificationSet.
#ifndef ZEB_DIRAGENT_DIRLIB_MODIFICATION_H_
#define ZEB_DIRAGENT_DIRLIB_MODIFICATION_H_

#include <cstdint>
#include <memory>

#include "diragent/dirlib/attribute.h"

namespace wytds {

// Models a directory change as an operation code paired with one owned attribute, and groups such
// changes in a set. The set keeps them in a DList, whose built-in cursor is the one shared
// position of a walk, so two loops over the same set disturb each other. Ownership comes in
// through unique_ptr, while the getters hand out plain pointers.
enum : int { MOD_ADD = 0, MOD_DELETE = 1, MOD_REPLACE = 2 };

class Modification {
 public:
  // Gives a replace with no attribute, so getAttribute() returns null until one is set.
  Modification() = default;
  Modification(int op, std::unique_ptr<Attribute> a) : op_(op), attribute_(std::move(a)) {}

  int getOp() const { return op_; }
  bool setOp(int op);
  Attribute* getAttribute() const { return attribute_.get(); }
  bool setAttribute(std::unique_ptr<Attribute> a);

  Text ToString() const { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  std::int32_t op_ = MOD_REPLACE;
  std::unique_ptr<Attribute> attribute_;
};

class ModificationSet {
 public:
  ModificationSet() = default;
  // Deleting the copy operations also leaves the set without moves, so it has to be passed by
  // reference or pointer.
  ModificationSet(const ModificationSet&) = delete;
  ModificationSet& operator=(const ModificationSet&) = delete;

  bool add(int op, std::unique_ptr<Attribute> a);
  bool addModification(std::unique_ptr<Modification> m);
  // Deletes every modification of that attribute name (case ignored).
  bool remove(const char* name);
  Modification* elementAt(int n);
  bool removeElementAt(int n);

  Modification* getModification() const;
  Modification* getFirstModification();
  Modification* getNextModification();
  Modification* getPreviousModification();
  Modification* getLastModification();
  Attribute* getAttribute() const;
  Attribute* getFirstAttribute();
  Attribute* getNextAttribute();
  Attribute* getPreviousAttribute();
  Attribute* getLastAttribute();
  DListItem* getFirstModificationItem();
  DListItem* getNextModificationItem();
  DListItem* getPreviousModificationItem();
  DListItem* getLastModificationItem();
  bool resetToBegin();
  bool resetToEnd();
  // A null list_ counts as an empty set; getValues() then returns null as well.
  int size() const { return list_ ? list_->size() : 0; }
  DList* getValues() const { return list_.get(); }
  bool setValues(std::unique_ptr<DList> list);
  // The caller takes the modifications over.
  void resetFreeFunction();

  Text ToString() const { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  DList& list();

  std::unique_ptr<DList> list_;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_MODIFICATION_H_
