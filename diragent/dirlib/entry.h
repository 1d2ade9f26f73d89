// DEntry: a directory entry, its distinguished name and its attribute set.
#ifndef ZEB_DIRAGENT_DIRLIB_ENTRY_H_
#define ZEB_DIRAGENT_DIRLIB_ENTRY_H_

#include <memory>

#include "diragent/dirlib/attribute.h"
#include "diragent/dirlib/element.h"

namespace wytds {

// The DN is kept, not copied, and released through its free function when set.
class DEntry : public DElement, public ArenaObject<DEntry> {
 public:
  DEntry() : DElement(DE_ENTRY) {}
  explicit DEntry(const char* dn) : DElement(DE_ENTRY), dn_(dn) {}
  DEntry(const char* dn, std::unique_ptr<AttributeSet> set);
  ~DEntry();
  DEntry(const DEntry&) = delete;
  DEntry& operator=(const DEntry&) = delete;

  const char* getDN() const { return dn_; }
  // Releases the old DN as the destructor would, then keeps dn.
  bool setDN(const char* dn);
  FreeFn getFreeDN() const { return free_of(freeDn_); }
  bool setFreeDN(FreeFn f);

  AttributeSet* getValues() const { return set_.get(); }
  AttributeSet* getAttributeSet() const { return set_.get(); }
  bool setValues(std::unique_ptr<AttributeSet> set);
  // As AttributeSet::add: false leaves a with the caller.
  bool addAttribute(Attribute* a);
  Attribute* getAttribute(const char* name);
  Attribute* getBaseAttribute(const char* name) { return getAttribute(name); }
  int size() const { return set_ ? set_->size() : 0; }

  Attribute* getFirstAttribute();
  Attribute* getNextAttribute();
  Attribute* getPreviousAttribute();
  Attribute* getLastAttribute();
  Attribute* getAttribute() const;
  DListItem* getFirstAttributeItem();
  DListItem* getNextAttributeItem();
  DListItem* getPreviousAttributeItem();
  DListItem* getLastAttributeItem();
  bool resetToBegin();
  bool resetToEnd();

  Text ToString() const { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  void releaseDn();

  std::uint8_t freeDn_ = 0;  // free_number of the release rule
  const char* dn_ = nullptr;
  std::unique_ptr<AttributeSet> set_;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_ENTRY_H_
