// Attribute (a name with typed values) and AttributeSet (the attributes of one
// entry, names unique without regard to case).
#ifndef ZEB_DIRAGENT_DIRLIB_ATTRIBUTE_H_
#define ZEB_DIRAGENT_DIRLIB_ATTRIBUTE_H_

#include <memory>

#include "diragent/dirlib/allocation.h"
#include "diragent/dirlib/typed_list.h"

namespace wytds {

// Values are cells of codes 2 to 5. The name is kept, not copied, and released
// through its free function when one is set. The raw values are the LDAP
// library's value array that binary values may point into; they are released
// last.
class Attribute : public ArenaObject<Attribute> {
 public:
  Attribute() = default;
  explicit Attribute(const char* name, FreeFn freeName = nullptr);
  Attribute(const char* name, const char* value);  // value not owned
  Attribute(const char* name, Dbinary* value);     // value not owned
  Attribute(const char* name, int value);
  Attribute(const char* name, long value);  // kept as a 32-bit integer
  ~Attribute();
  Attribute(const Attribute&) = delete;
  Attribute& operator=(const Attribute&) = delete;

  const char* getName() const { return name_; }
  const char* getBaseName() const { return name_; }
  // Releases the old name through the name free function, then keeps name.
  bool setName(const char* name);
  FreeFn getFreeName() const { return free_of(freeName_); }
  bool setFreeName(FreeFn f);
  void* getBerVal() const { return raw_; }
  bool setBerVal(void* raw);
  FreeFn getFreeBerval() const { return free_of(freeRaw_); }
  bool setFreeBerval(FreeFn f);

  bool addValue(const char* s);  // not owned
  bool addValue(Dbinary* b);     // not owned
  bool addValue(Dbinary* b, FreeFn f);
  bool addValue(int n);
  bool addValue(long n);  // kept as a 32-bit integer
  // Appends an owned copy.
  bool addDuplicate(const char* s);
  bool addDuplicate(const Dbinary* b);

  DList* getValues() const { return values_.get(); }
  bool setValues(std::unique_ptr<DList> list);
  int size() const { return values_ ? values_->size() : 0; }

  // New lists that do not own their values; null when they would be empty.
  std::unique_ptr<DList> getValuesOfType(int type) const;
  std::unique_ptr<DList> getIntValues() const { return getValuesOfType(DT_INT); }
  std::unique_ptr<DList> getLongValues() const { return getValuesOfType(DT_LONG); }
  // Every value with a text (byte-string) form, as code 5 (code 4) cells that
  // own what was converted for them.
  std::unique_ptr<DList> getStringValues() const;
  std::unique_ptr<DList> getBinaryValues() const;

  // Whether a value of the type equals *key (key is a Dbinary* for code 4, a
  // char** for code 5, an int32* for codes 2 and 3); the cursor rests on it.
  bool hasValue(int type, const void* key);
  // Remove the first value equal to the argument; text ignores case.
  bool removeValue(const char* s);
  bool removeValue(const Dbinary* b);
  bool removeValue(int n);
  bool removeValue(long n);
  bool hasOnlyStringValues() const;
  // Orders the first values of the two attributes (sign only; negated when
  // order is false); 0 when either has none.
  int attrcmp(const Attribute* other, bool order) const;

  DListItem* getFirstValueItem();
  DListItem* getLastValueItem();
  DListItem* getNextValueItem();
  DListItem* getPreviousValueItem();
  void* getValue() const;
  void* getFirstValue();
  void* getLastValue();
  void* getNextValue();
  void* getPreviousValue();
  bool resetToBegin();
  bool resetToEnd();

  Text ToString() const { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  DList& values();
  void releaseName();

  std::uint8_t freeName_ = 0;  // free_number of the release rules
  std::uint8_t freeRaw_ = 0;
  const char* name_ = nullptr;
  std::unique_ptr<DList> values_;
  void* raw_ = nullptr;
};

class AttributeSet : public ArenaObject<AttributeSet> {
 public:
  AttributeSet() = default;
  ~AttributeSet() = default;
  AttributeSet(const AttributeSet&) = delete;
  AttributeSet& operator=(const AttributeSet&) = delete;

  // Takes a over and returns true, unless a is null or the set already holds
  // an attribute of that name: then false, and a stays with the caller.
  bool add(Attribute* a);
  bool addAttribute(Attribute* a) { return add(a); }
  // The attribute of that name (case ignored), cursor left on it.
  Attribute* getAttribute(const char* name);
  Attribute* getBaseAttribute(const char* name) { return getAttribute(name); }
  bool remove(const char* name);
  Attribute* elementAt(int n);
  bool removeElementAt(int n);
  bool removeIt();

  DList* getAttributes() const { return list_.get(); }
  DList* getValues() const { return list_.get(); }
  bool setValues(std::unique_ptr<DList> list);
  int size() const { return list_ ? list_->size() : 0; }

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
  std::unique_ptr<DList> list_;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_ATTRIBUTE_H_
