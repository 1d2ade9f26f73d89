// Entry ordering: the comparator interface that SearchResults::sort uses and
// CompareAttrNames, which orders entries by one attribute, by a list of
// attributes each with its own direction, or by distinguished name.
#ifndef ZEB_DIRAGENT_DIRLIB_ENTRY_COMPARATOR_H_
#define ZEB_DIRAGENT_DIRLIB_ENTRY_COMPARATOR_H_

#include <memory>

#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/typed_list.h"

namespace wytds {

class EntryComparator {
 public:
  virtual ~EntryComparator() = default;
  // Whether a sorts after b; isGreater(a, b) is isGreater(a, b, true), and
  // dflt is the answer when the two compare equal.
  virtual bool isGreater(DEntry* a, DEntry* b) = 0;
  virtual Text ToString() const = 0;
  virtual bool isGreater(DEntry* a, DEntry* b, bool dflt) = 0;
  Text ToString(int indent, bool compact) const;
};

// With an attribute name: by that attribute (empty name: by distinguished
// name) in the direction of order. Without one: by the names of the attribute
// list (text cells) in turn, each with the direction at the same position of
// the order list (cells pointing to 32-bit flags), or order where that list
// ends. Ascending, an entry without the key sorts before one that has it.
class CompareAttrNames : public EntryComparator {
 public:
  explicit CompareAttrNames(const char* name, bool order = true) : attrName_(name), order_(order) {}
  explicit CompareAttrNames(std::unique_ptr<DList> names) : attrList_(std::move(names)) {}
  // Lists of different sizes give *x a 612 exception; the object works all the same.
  CompareAttrNames(std::unique_ptr<DList> names, std::unique_ptr<DList> orders, DException** x);

  const char* getAttrName() const { return attrName_; }
  bool setAttrName(const char* name);
  bool getOrder() const { return order_; }
  bool setOrder(bool order);
  DList* getAttrList() const { return attrList_.get(); }
  bool setAttrList(std::unique_ptr<DList> names);
  DList* getOrderList() const { return orderList_.get(); }
  bool setOrderList(std::unique_ptr<DList> orders);

  bool isGreater(DEntry* a, DEntry* b) override { return isGreater(a, b, true); }
  bool isGreater(DEntry* a, DEntry* b, bool dflt) override;
  Text ToString() const override { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  const char* attrName_ = nullptr;  // kept, not owned
  std::unique_ptr<DList> attrList_;
  std::unique_ptr<DList> orderList_;
  bool order_ = true;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_ENTRY_COMPARATOR_H_
