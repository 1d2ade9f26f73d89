// DEntry: its DN, its attribute set and the walk over its attributes.
#include "diragent/dirlib/entry.h"

#include "diragent/dirlib/dump_text.h"

namespace wytds {

// Holds an entry's DN pointer and its owned attribute set, to which attribute access and the walk
// are forwarded. An entry may lack a set: lookups and walk steps then give null, resets give
// false, and addAttribute creates one. The entry keeps no walk position of its own.
DEntry::DEntry(const char* dn, std::unique_ptr<AttributeSet> set)
    : DElement(DE_ENTRY), dn_(dn), set_(std::move(set)) {}

DEntry::~DEntry() { releaseDn(); }

void DEntry::releaseDn() {
  // A freeDn_ of 0, the initial value, means the DN is not the entry's to release.
  if (dn_ && freeDn_) free_of(freeDn_)(const_cast<char*>(dn_));
}

bool DEntry::setDN(const char* dn) {
  // Setting the same pointer again must not release it, or the entry would keep freed memory. The
  // release rule stays in force for the new DN; if that needs another rule, call setFreeDN after
  // setDN, since the old DN is released by the rule set at that moment.
  if (dn != dn_) releaseDn();
  dn_ = dn;
  return true;
}

bool DEntry::setFreeDN(FreeFn f) {
  freeDn_ = free_number(f);
  return true;
}

bool DEntry::setValues(std::unique_ptr<AttributeSet> set) {
  set_ = std::move(set);
  return true;
}

bool DEntry::addAttribute(Attribute* a) {
  if (!set_) set_ = std::make_unique<AttributeSet>();
  return set_->addAttribute(a);
}

Attribute* DEntry::getAttribute(const char* name) { return set_ ? set_->getAttribute(name) : nullptr; }

Attribute* DEntry::getFirstAttribute() { return set_ ? set_->getFirstAttribute() : nullptr; }
Attribute* DEntry::getNextAttribute() { return set_ ? set_->getNextAttribute() : nullptr; }
Attribute* DEntry::getPreviousAttribute() { return set_ ? set_->getPreviousAttribute() : nullptr; }
Attribute* DEntry::getLastAttribute() { return set_ ? set_->getLastAttribute() : nullptr; }
Attribute* DEntry::getAttribute() const { return set_ ? set_->getAttribute() : nullptr; }
DListItem* DEntry::getFirstAttributeItem() { return set_ ? set_->getFirstAttributeItem() : nullptr; }
DListItem* DEntry::getNextAttributeItem() { return set_ ? set_->getNextAttributeItem() : nullptr; }
DListItem* DEntry::getPreviousAttributeItem() { return set_ ? set_->getPreviousAttributeItem() : nullptr; }
DListItem* DEntry::getLastAttributeItem() { return set_ ? set_->getLastAttributeItem() : nullptr; }
bool DEntry::resetToBegin() { return set_ && set_->resetToBegin(); }
bool DEntry::resetToEnd() { return set_ && set_->resetToEnd(); }

Text DEntry::ToString(int indent, bool compact) const {
  DumpText dump;
  dump << gen_header_class("DEntry", indent) << gen_string_instance("dn", dn_, indent + 2);
  if (compact) {
    // The compact form puts the set's dump directly under the DN and omits a missing set; the full
    // form labels it and writes NULL.
    if (set_) dump << set_->ToString(indent + 2, true);
  } else {
    dump << gen_object_instance("values", set_ ? set_->ToString(indent + 4, false) : nullptr, indent + 2);
  }
  dump << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
