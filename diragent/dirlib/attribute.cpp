// Attribute values, their lookup and comparison, and the attribute set.
#include "diragent/dirlib/attribute.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/dump_text.h"

namespace wytds {

namespace {

// Keeps an attribute's values as typed cells in one list, created on demand, and a set's
// attributes in a list of the same class. Lookups walk the list with its own cursor and stop on
// the match, so the removals that follow take out the cell under the cursor. The first, next,
// previous and last calls share that cursor, so a lookup in the middle of such a walk moves it.
// The getters that build new lists, and the comparison, follow the item links instead of the
// cursor.
std::int32_t* NewNumber(std::int32_t n) {
  auto* cell = static_cast<std::int32_t*>(check_malloc(sizeof(std::int32_t)));
  *cell = n;
  return cell;
}

bool IsNumber(int type) { return type == DT_INT || type == DT_LONG; }

// Whether the value of a cell of the given type equals the key (see hasValue).
bool ValueMatches(int type, const void* value, const void* key) {
  if (!value) return false;
  switch (type) {
    case DT_INT:
    case DT_LONG:
      return *static_cast<const std::int32_t*>(value) == *static_cast<const std::int32_t*>(key);
    case DT_BINARY: {
      auto* a = static_cast<const Dbinary*>(value);
      auto* b = static_cast<const Dbinary*>(key);
      // Equal lengths come first, so memcmp stays inside both buffers; two empty values match
      // without either data pointer being read.
      if (a->length != b->length) return false;
      if (a->length <= 0) return true;
      return a->data && b->data && std::memcmp(a->data, b->data, static_cast<size_t>(a->length)) == 0;
    }
    case DT_STRING: {
      // The cell holds the text itself, while the key is the address of a char pointer, hence the
      // extra dereference on this side only. A null text matches nothing.
      const char* text = *static_cast<const char* const*>(key);
      return text && strcasecmp(static_cast<const char*>(value), text) == 0;
    }
  }
  return false;
}

// A first value seen as what attrcmp compares: a number, bytes or text.
// Numbers carry their decimal text for comparisons with bytes or text.
struct Operand {
  // Needs an item with a non-null value; attrcmp checks that and the type before it builds one.
  explicit Operand(const DListItem* item) : type(item->getType()) {
    const void* v = item->getValue();
    if (IsNumber(type)) {
      number = *static_cast<const std::int32_t*>(v);
      // Both pointers below lead into numberText, so it has to be filled first: 42 gives the text
      // "42" and length 2.
      numberText = std::to_string(number);
      text = numberText.c_str();
      bytes = text;
      length = static_cast<int>(numberText.size());
    } else if (type == DT_BINARY) {
      auto* b = static_cast<const Dbinary*>(v);
      bytes = b->data;
      length = b->length;
    } else if (type == DT_STRING) {
      text = static_cast<const char*>(v);
      bytes = text;
      length = static_cast<int>(std::strlen(text));
    }
  }
  // A copy's pointers would still lead into the numberText of the operand it was made from.
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;

  int type;
  std::int32_t number = 0;
  std::string numberText;
  const void* bytes = nullptr;
  int length = 0;
  const char* text = nullptr;
};

bool IsComparable(int type) { return IsNumber(type) || type == DT_BINARY || type == DT_STRING; }

}  // namespace

Attribute::Attribute(const char* name, FreeFn freeName) : freeName_(free_number(freeName)), name_(name) {}

// This constructor and the three below leave freeName_ at 0, so the name stays the caller's and
// must outlive its use here unless a release rule is set later.
Attribute::Attribute(const char* name, const char* value) : name_(name) { addValue(value); }

Attribute::Attribute(const char* name, Dbinary* value) : name_(name) { addValue(value); }

Attribute::Attribute(const char* name, int value) : name_(name) { addValue(value); }

Attribute::Attribute(const char* name, long value) : name_(name) { addValue(value); }

// The raw values go last: binary values may point into them.
Attribute::~Attribute() {
  releaseName();
  // Members are destroyed only after this body, which would be after the raw release below, so the
  // list has to go by hand here.
  values_.reset();
  if (raw_ && freeRaw_) free_of(freeRaw_)(raw_);
}

void Attribute::releaseName() {
  if (name_ && freeName_) free_of(freeName_)(const_cast<char*>(name_));
}

DList& Attribute::values() {
  if (!values_) values_ = std::make_unique<DList>();
  return *values_;
}

bool Attribute::setName(const char* name) {
  // Setting the same pointer again must not release it. The test is on the address, so equal text
  // elsewhere still releases the old name. The free function stays in force for the new name;
  // where that needs another one, call setFreeName after setName, since the old name goes by the
  // old rule.
  if (name != name_) releaseName();
  name_ = name;
  return true;
}

bool Attribute::setFreeName(FreeFn f) {
  freeName_ = free_number(f);
  return true;
}

bool Attribute::setBerVal(void* raw) {
  raw_ = raw;
  return true;
}

bool Attribute::setFreeBerval(FreeFn f) {
  freeRaw_ = free_number(f);
  return true;
}

bool Attribute::addValue(const char* s) { return values().append(const_cast<char*>(s), DT_STRING, nullptr); }

bool Attribute::addValue(Dbinary* b) { return values().append(b, DT_BINARY, nullptr); }

bool Attribute::addValue(Dbinary* b, FreeFn f) { return values().append(b, DT_BINARY, f); }

bool Attribute::addValue(int n) { return values().append(NewNumber(n), DT_INT, check_free); }

// Only the low 32 bits are kept where long is wider: 4294967297 is stored as 1. removeValue
// narrows its key in the same way, so the same argument finds the cell again.
bool Attribute::addValue(long n) {
  return values().append(NewNumber(static_cast<std::int32_t>(n)), DT_LONG, check_free);
}

bool Attribute::addDuplicate(const char* s) { return values().append(strcopy(s), DT_STRING, check_free); }

bool Attribute::addDuplicate(const Dbinary* b) {
  if (!b) return values().append(nullptr, DT_BINARY, free_binary);
  return values().append(copy_binary(b), DT_BINARY, free_binary);
}

bool Attribute::setValues(std::unique_ptr<DList> list) {
  values_ = std::move(list);
  return true;
}

std::unique_ptr<DList> Attribute::getValuesOfType(int type) const {
  auto list = std::make_unique<DList>();
  if (values_) {
    for (DListItem* item = values_->getHead(); item; item = item->getNext()) {
      if (item->getType() == type) list->append(item->getValue(), type, nullptr);
    }
  }
  return list->size() ? std::move(list) : nullptr;
}

std::unique_ptr<DList> Attribute::getStringValues() const {
  auto list = std::make_unique<DList>();
  if (values_) {
    for (DListItem* item = values_->getHead(); item; item = item->getNext()) {
      // Declared inside the loop so that each cell starts with no release rule and gets one only
      // when the conversion sets it.
      FreeFn free = nullptr;
      if (char* text = item->stringValue(&free)) list->append(text, DT_STRING, free);
    }
  }
  return list->size() ? std::move(list) : nullptr;
}

std::unique_ptr<DList> Attribute::getBinaryValues() const {
  auto list = std::make_unique<DList>();
  if (values_) {
    for (DListItem* item = values_->getHead(); item; item = item->getNext()) {
      FreeFn free = nullptr;
      if (Dbinary* b = item->binaryValue(&free)) list->append(b, DT_BINARY, free);
    }
  }
  return list->size() ? std::move(list) : nullptr;
}

bool Attribute::hasValue(int type, const void* key) {
  if (!values_ || !key || type == 0) return false;
  // Uses the cursor walk, not the item links, because removeValue relies on the cursor resting on
  // the match.
  for (DListItem* item = values_->getFirstItem(); item; item = values_->getNextItem()) {
    if (item->getType() == type && ValueMatches(type, item->getValue(), key)) return true;
  }
  return false;
}

// hasValue must run first: it places the cursor for removeIt, and its success proves that values_
// exists.
bool Attribute::removeValue(const char* s) { return hasValue(DT_STRING, &s) && values_->removeIt(); }

bool Attribute::removeValue(const Dbinary* b) { return hasValue(DT_BINARY, b) && values_->removeIt(); }

// Looks at DT_INT cells only; the same number added as a long has the type DT_LONG and is left in
// place.
bool Attribute::removeValue(int n) {
  std::int32_t key = n;
  return hasValue(DT_INT, &key) && values_->removeIt();
}

bool Attribute::removeValue(long n) {
  auto key = static_cast<std::int32_t>(n);
  return hasValue(DT_LONG, &key) && values_->removeIt();
}

bool Attribute::hasOnlyStringValues() const {
  if (!values_) return true;
  for (DListItem* item = values_->getHead(); item; item = item->getNext()) {
    if (item->getType() != DT_STRING) return false;
  }
  return true;
}

// 0 stands both for equal and for not comparable, so a caller cannot tell a missing value from a
// tie.
int Attribute::attrcmp(const Attribute* other, bool order) const {
  if (!other || !values_ || !other->values_) return 0;
  const DListItem* first = values_->getHead();
  const DListItem* second = other->values_->getHead();
  if (!first || !second || !first->getValue() || !second->getValue()) return 0;
  if (!IsComparable(first->getType()) || !IsComparable(second->getType())) return 0;
  Operand a(first);
  Operand b(second);
  int r;
  // Numbers compare by value, so with order true 9 comes before 10; 9 against the text "10"
  // compares as text and comes after it.
  if (IsNumber(a.type) && IsNumber(b.type)) {
    r = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
  } else if (a.type == DT_BINARY || b.type == DT_BINARY) {
    r = bincmp(a.bytes, a.length, b.bytes, b.length);
  } else {
    r = strcasecmp(a.text, b.text);
  }
  return order ? r : -r;
}

DListItem* Attribute::getFirstValueItem() { return values_ ? values_->getFirstItem() : nullptr; }
DListItem* Attribute::getLastValueItem() { return values_ ? values_->getLastItem() : nullptr; }
DListItem* Attribute::getNextValueItem() { return values_ ? values_->getNextItem() : nullptr; }
DListItem* Attribute::getPreviousValueItem() { return values_ ? values_->getPreviousItem() : nullptr; }
void* Attribute::getValue() const { return values_ ? values_->getValue() : nullptr; }
void* Attribute::getFirstValue() { return values_ ? values_->getFirstValue() : nullptr; }
void* Attribute::getLastValue() { return values_ ? values_->getLastValue() : nullptr; }
void* Attribute::getNextValue() { return values_ ? values_->getNextValue() : nullptr; }
void* Attribute::getPreviousValue() { return values_ ? values_->getPreviousValue() : nullptr; }
bool Attribute::resetToBegin() { return values_ && values_->resetToBegin(); }
bool Attribute::resetToEnd() { return values_ && values_->resetToEnd(); }

Text Attribute::ToString(int indent, bool compact) const {
  DumpText dump;
  dump << gen_header_class("Attribute", indent) << gen_string_instance("name", name_, indent + 2);
  // The compact form puts the list straight under the header and writes nothing for a missing one;
  // the full form goes through a values member either way.
  if (compact) {
    if (values_) dump << values_->ToString(indent + 2, true);
  } else {
    dump << gen_object_instance("values", values_ ? values_->ToString(indent + 4, false) : nullptr, indent + 2);
  }
  dump << gen_end_class(indent);
  return dump.done();
}

bool AttributeSet::add(Attribute* a) {
  if (!a) return false;
  // A nameless attribute skips the duplicate check, so the set can hold several. For a named one
  // the lookup ignores case: with "cn" present, "CN" is refused. The lookup also moves the cursor.
  if (a->getName() && getAttribute(a->getName())) return false;
  if (!list_) list_ = std::make_unique<DList>();
  return list_->append(a, DT_ATTRIBUTE, kOwnedObject);
}

Attribute* AttributeSet::getAttribute(const char* name) {
  if (!name || !list_) return nullptr;
  for (DListItem* item = list_->getFirstItem(); item; item = list_->getNextItem()) {
    auto* a = static_cast<Attribute*>(item->getValue());
    if (a && a->getName() && strcasecmp(a->getName(), name) == 0) return a;
  }
  return nullptr;
}

bool AttributeSet::remove(const char* name) { return getAttribute(name) && list_->removeIt(); }

Attribute* AttributeSet::elementAt(int n) {
  if (!list_ || !list_->goTo(n)) return nullptr;
  return static_cast<Attribute*>(list_->getValue());
}

bool AttributeSet::removeElementAt(int n) { return list_ && list_->goTo(n) && list_->removeIt(); }

bool AttributeSet::removeIt() { return list_ && list_->removeIt(); }

// Bypasses the checks of add: the caller must pass a list whose values are Attribute pointers,
// because the getters cast them without looking at the type, and must keep the names unique.
bool AttributeSet::setValues(std::unique_ptr<DList> list) {
  list_ = std::move(list);
  return true;
}

Attribute* AttributeSet::getFirstAttribute() {
  return list_ ? static_cast<Attribute*>(list_->getFirstValue()) : nullptr;
}
Attribute* AttributeSet::getNextAttribute() {
  return list_ ? static_cast<Attribute*>(list_->getNextValue()) : nullptr;
}
Attribute* AttributeSet::getPreviousAttribute() {
  return list_ ? static_cast<Attribute*>(list_->getPreviousValue()) : nullptr;
}
Attribute* AttributeSet::getLastAttribute() {
  return list_ ? static_cast<Attribute*>(list_->getLastValue()) : nullptr;
}
Attribute* AttributeSet::getAttribute() const {
  return list_ ? static_cast<Attribute*>(list_->getValue()) : nullptr;
}
DListItem* AttributeSet::getFirstAttributeItem() { return list_ ? list_->getFirstItem() : nullptr; }
DListItem* AttributeSet::getNextAttributeItem() { return list_ ? list_->getNextItem() : nullptr; }
DListItem* AttributeSet::getPreviousAttributeItem() { return list_ ? list_->getPreviousItem() : nullptr; }
DListItem* AttributeSet::getLastAttributeItem() { return list_ ? list_->getLastItem() : nullptr; }
bool AttributeSet::resetToBegin() { return list_ && list_->resetToBegin(); }
bool AttributeSet::resetToEnd() { return list_ && list_->resetToEnd(); }

Text AttributeSet::ToString(int indent, bool compact) const {
  // Nested in a compact dump, the set writes only its list at the given indent; at indent 0 it is
  // the outermost object and gets its own header.
  if (compact && indent != 0) return list_ ? list_->ToString(indent, true) : nullptr;
  DumpText dump;
  dump << gen_header_class("AttributeSet", indent)
       << gen_object_instance("values", list_ ? list_->ToString(indent + 4, compact) : nullptr, indent + 2)
       << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
