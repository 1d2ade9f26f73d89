// Modification and ModificationSet.
#include "diragent/dirlib/modification.h"

#include <strings.h>

#include "diragent/dirlib/dump_text.h"

namespace wytds {

namespace {

// Keeps changes to attributes, each an operation code with the attribute it applies to, in a list
// that a set creates on the first add. The set's lookups and steps work through that list's single
// cursor, so elementAt, remove and the first, next, previous and last calls all disturb one
// another's position. Items are cast to Modification without a check of their type, so a list
// passed to setValues must hold nothing else.
const char* OpLabel(int op) {
  switch (op) {
    case MOD_ADD: return "ADD";
    case MOD_DELETE: return "DELETE";
    case MOD_REPLACE: return "REPLACE";
  }
  return "UNKNOWN";
}

// The item and name must not be null; a modification without an attribute or a name matches
// nothing. Case is ignored.
bool IsModificationOf(const DListItem* item, const char* name) {
  auto* m = static_cast<const Modification*>(item->getValue());
  const Attribute* a = m ? m->getAttribute() : nullptr;
  return a && a->getName() && strcasecmp(a->getName(), name) == 0;
}

// Passes a null item through as null, so the getters below can hand on the end of the list
// unchecked.
Modification* ModificationIn(const DListItem* item) {
  return item ? static_cast<Modification*>(item->getValue()) : nullptr;
}

Attribute* AttributeIn(const DListItem* item) {
  Modification* m = ModificationIn(item);
  return m ? m->getAttribute() : nullptr;
}

}  // namespace

// Any code is accepted; one outside the three known operations is printed as "UNKNOWN".
bool Modification::setOp(int op) {
  op_ = op;
  return true;
}

// Takes ownership and destroys the attribute held before, so pointers from getAttribute to it end
// here.
bool Modification::setAttribute(std::unique_ptr<Attribute> a) {
  attribute_ = std::move(a);
  return true;
}

Text Modification::ToString(int indent, bool compact) const {
  DumpText dump;
  dump << gen_header_class("Modification", indent) << gen_string_instance("option", OpLabel(op_), indent + 2);
  // The compact form leaves out a missing attribute, while the full form still prints its
  // "attribute" field, with a null text.
  if (compact) {
    if (attribute_) dump << attribute_->ToString(indent + 2, true);
  } else {
    dump << gen_object_instance("attribute", attribute_ ? attribute_->ToString(indent + 4, false) : nullptr,
                                indent + 2);
  }
  dump << gen_end_class(indent);
  return dump.done();
}

DList& ModificationSet::list() {
  if (!list_) list_ = std::make_unique<DList>();
  return *list_;
}

bool ModificationSet::add(int op, std::unique_ptr<Attribute> a) {
  return addModification(std::make_unique<Modification>(op, std::move(a)));
}

bool ModificationSet::addModification(std::unique_ptr<Modification> m) {
  if (!m) return false;
  // release() gives the modification up to the list, and kOwnedObject marks the item as owning it.
  return list().append(m.release(), DT_MODIFICATION, kOwnedObject);
}

// Removes every modification of the named attribute, not just the first, and moves the cursor
// while doing so. False means that none matched, or that there was no name or list.
bool ModificationSet::remove(const char* name) {
  if (!name || !list_) return false;
  bool removed = false;
  DListItem* item = list_->getFirstItem();
  while (item) {
    if (!IsModificationOf(item, name)) {
      item = list_->getNextItem();
      continue;
    }
    // Must be found out before removeIt, after which item may no longer be used.
    bool wasTail = item == list_->getTail();
    list_->removeIt();
    removed = true;
    // The cursor is taken to stand on the item after the removed one, which is tested without
    // stepping on. With cn, cn, sn and the name "cn", a step here would skip the second cn. After
    // the tail nothing follows, so the loop ends.
    item = wasTail ? nullptr : list_->getCursor();
  }
  return removed;
}

// Leaves the cursor on the element found, so a following getNextModification goes on from there.
Modification* ModificationSet::elementAt(int n) {
  if (!list_ || !list_->goTo(n)) return nullptr;
  return ModificationIn(list_->getCursor());
}

// The tests run in order, so nothing is removed unless goTo has reached the element.
bool ModificationSet::removeElementAt(int n) { return list_ && list_->goTo(n) && list_->removeIt(); }

// Reads at the cursor without moving it, unlike the first, next, previous and last calls.
Modification* ModificationSet::getModification() const { return list_ ? ModificationIn(list_->getCursor()) : nullptr; }
Modification* ModificationSet::getFirstModification() { return ModificationIn(getFirstModificationItem()); }
Modification* ModificationSet::getNextModification() { return ModificationIn(getNextModificationItem()); }
Modification* ModificationSet::getPreviousModification() { return ModificationIn(getPreviousModificationItem()); }
Modification* ModificationSet::getLastModification() { return ModificationIn(getLastModificationItem()); }
Attribute* ModificationSet::getAttribute() const { return list_ ? AttributeIn(list_->getCursor()) : nullptr; }
Attribute* ModificationSet::getFirstAttribute() { return AttributeIn(getFirstModificationItem()); }
// Null can mean the end of the list or a modification without an attribute, so a loop that must
// see each one should step by item.
Attribute* ModificationSet::getNextAttribute() { return AttributeIn(getNextModificationItem()); }
Attribute* ModificationSet::getPreviousAttribute() { return AttributeIn(getPreviousModificationItem()); }
Attribute* ModificationSet::getLastAttribute() { return AttributeIn(getLastModificationItem()); }
DListItem* ModificationSet::getFirstModificationItem() { return list_ ? list_->getFirstItem() : nullptr; }
DListItem* ModificationSet::getNextModificationItem() { return list_ ? list_->getNextItem() : nullptr; }
DListItem* ModificationSet::getPreviousModificationItem() { return list_ ? list_->getPreviousItem() : nullptr; }
DListItem* ModificationSet::getLastModificationItem() { return list_ ? list_->getLastItem() : nullptr; }
bool ModificationSet::resetToBegin() { return list_ && list_->resetToBegin(); }
bool ModificationSet::resetToEnd() { return list_ && list_->resetToEnd(); }

// The old list is destroyed. With null the set becomes empty, and the next add makes a new list.
bool ModificationSet::setValues(std::unique_ptr<DList> list) {
  list_ = std::move(list);
  return true;
}

void ModificationSet::resetFreeFunction() {
  if (list_) list_->resetFreeFunction();
}

Text ModificationSet::ToString(int indent, bool compact) const {
  // Nested compact output is the bare list without the class header; at indent 0 the header is
  // printed in both forms.
  if (compact && indent != 0) return list_ ? list_->ToString(indent, true) : nullptr;
  DumpText dump;
  dump << gen_header_class("ModificationSet", indent);
  if (compact) {
    if (list_) dump << list_->ToString(indent + 2, true);
  } else {
    dump << gen_object_instance("values", list_ ? list_->ToString(indent + 4, false) : nullptr, indent + 2);
  }
  dump << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
