// EntryComparator's dump and CompareAttrNames.
#include "diragent/dirlib/entry_comparator.h"

#include <strings.h>

#include <cstdint>

#include "diragent/dirlib/distinguished_name.h"
#include "diragent/dirlib/dump_text.h"

namespace wytds {

namespace {

// Decides which of two entries is greater, by DN when the attribute name is empty, by one
// attribute when it is not, and by a list of attributes when the name is null. A name that is set
// therefore hides the lists. FlagOf reads one direction from the order list, whose values point to
// 32-bit integers, and falls back to the comparator's own order when the item or its value is
// missing.
bool FlagOf(const DListItem* item, bool fallback) {
  if (!item || !item->getValue()) return fallback;
  return *static_cast<const std::int32_t*>(item->getValue()) != 0;
}

}  // namespace

Text EntryComparator::ToString() const { return ToString(0, true); }

Text EntryComparator::ToString(int indent, bool /*compact*/) const {
  DumpText dump;
  dump << gen_header_class("EntryComparator", indent) << gen_end_class(indent);
  return dump.done();
}

CompareAttrNames::CompareAttrNames(std::unique_ptr<DList> names, std::unique_ptr<DList> orders, DException** x)
    : attrList_(std::move(names)), orderList_(std::move(orders)) {
  if (!x) return;
  *x = nullptr;
  // Unequal lists are reported but still kept. Without x the sizes are not compared, and the
  // setters do not compare them either.
  if (attrList_ && orderList_ && attrList_->size() != orderList_->size()) {
    *x = DException::make(DERR_COMPARATOR, "ERROR: different size lists");
  }
}

bool CompareAttrNames::setAttrName(const char* name) {
  // Only the pointer is kept, so the text must outlive its use here.
  attrName_ = name;
  return true;
}

bool CompareAttrNames::setOrder(bool order) {
  order_ = order;
  return true;
}

bool CompareAttrNames::setAttrList(std::unique_ptr<DList> names) {
  attrList_ = std::move(names);
  return true;
}

bool CompareAttrNames::setOrderList(std::unique_ptr<DList> orders) {
  orderList_ = std::move(orders);
  return true;
}

bool CompareAttrNames::isGreater(DEntry* a, DEntry* b, bool dflt) {
  if (!a && !b) return dflt;
  if (!a || !b) {
    // With direction true a present entry is greater than a null one, with false the reverse. List
    // mode takes the first key's direction.
    bool d = order_;
    if (!attrName_ && orderList_) d = FlagOf(orderList_->getHead(), order_);
    return a ? d : !d;
  }
  if (attrName_ && !*attrName_) {
    Text dnA = dn_normalize(a->getDN() ? a->getDN() : "");
    Text dnB = dn_normalize(b->getDN() ? b->getDN() : "");
    int r = strcasecmp(dnA.get(), dnB.get());
    // For cn=B against cn=a, r is positive: true when order_ is true, false otherwise. Equal DNs
    // give false, not dflt.
    return (order_ ? r : -r) > 0;
  }
  if (attrName_) {
    Attribute* keyA = a->getAttribute(attrName_);
    Attribute* keyB = b->getAttribute(attrName_);
    if (!keyA && !keyB) return dflt;
    if (!keyB) return order_;
    if (!keyA) return !order_;
    // attrcmp receives the direction itself, so its result is not negated here.
    return keyA->attrcmp(keyB, order_) > 0;
  }
  if (!attrList_) return dflt;
  const DListItem* orderItem = orderList_ ? orderList_->getHead() : nullptr;
  for (const DListItem* nameItem = attrList_->getHead(); nameItem; nameItem = nameItem->getNext()) {
    bool d = FlagOf(orderItem, order_);
    // Both lists advance together, even past a name that neither entry has, so each direction
    // stays with its name. Names beyond the end of the order list use order_.
    if (orderItem) orderItem = orderItem->getNext();
    auto* name = static_cast<const char*>(nameItem->getValue());
    Attribute* keyA = a->getAttribute(name);
    Attribute* keyB = b->getAttribute(name);
    if (!keyA && !keyB) continue;
    if (!keyB) return d;
    if (!keyA) return !d;
    int r = keyA->attrcmp(keyB, d);
    // A tie moves on to the next name. With names sn, cn and orders 1, 0, equal sn values leave
    // the decision to cn in direction false.
    if (r != 0) return r > 0;
  }
  return dflt;
}

Text CompareAttrNames::ToString(int indent, bool compact) const {
  DumpText dump;
  dump << gen_header_class("CompareAttrNames", indent) << gen_string_instance("attr_name", attrName_, indent + 2)
       << gen_object_instance("attr_list", attrList_ ? attrList_->ToString(indent + 4, compact) : nullptr, indent + 2)
       << gen_object_instance("order_list", orderList_ ? orderList_->ToString(indent + 4, compact) : nullptr,
                              indent + 2)
       << gen_bool_instance("order", order_, indent + 2) << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
