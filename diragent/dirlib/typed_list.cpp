// DListItem's values, release rules and text forms, and DList's cursor rules.
#include "diragent/dirlib/typed_list.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/dump_text.h"

namespace wytds {

namespace {

// Implements a typed cell that may own its value, and a doubly linked list that owns its cells. A
// cell's type code decides how its value is released, converted and dumped, and its free number
// decides whether it is released at all. The list does its walking, inserting and removing around
// one cursor, which is null when the list is empty; append relies on that to choose between
// adopting a chain and linking at the tail. Deleting a list deletes its cells, and each cell then
// releases what it owns.
const char* const kTypeLabels[] = {nullptr,  "bool",      "int",          "long",  "binary",
                                   "string", "attribute", "modification", "entry", "exception"};

bool IsObjectType(int type) { return type >= DT_ATTRIBUTE && type <= DT_EXCEPTION; }

// The length test also keeps a negative length from becoming a huge size_t; stringValue passes -1
// for an empty byte string.
bool HasNul(const void* data, int length) {
  return length > 0 && std::memchr(data, '\0', static_cast<size_t>(length)) != nullptr;
}

// The value line of a cell of codes 1 to 5.
Text ScalarLine(int type, const void* value, const char* label, int indent) {
  if (!value) return gen_string_instance(label, nullptr, indent);
  switch (type) {
    case DT_BOOL: return gen_bool_instance(label, *static_cast<const std::int32_t*>(value) != 0, indent);
    case DT_INT: return gen_int_instance(label, *static_cast<const std::int32_t*>(value), indent);
    case DT_LONG: return gen_long_instance(label, *static_cast<const std::int32_t*>(value), indent);
    case DT_STRING: return gen_string_instance(label, static_cast<const char*>(value), indent);
    case DT_BINARY: {
      auto* b = static_cast<const Dbinary*>(value);
      // Stricter than stringValue: a NUL in the last byte is enough here to print the message
      // instead of the data.
      if (b->data && HasNul(b->data, b->length)) {
        return gen_string_instance(label, "binary type can not be converted to string", indent);
      }
      return gen_binary_instance(label, b, indent);
    }
  }
  return nullptr;
}

char* DecimalText(std::int32_t n) { return strcopy(std::to_string(n).c_str()); }

}  // namespace

const char* type_label(int type) {
  // The range test guards the table index: 9 gives "exception", while 0 and 10 give null.
  return type >= DT_BOOL && type <= DT_EXCEPTION ? kTypeLabels[type] : nullptr;
}

// The cast picks the one overload of operator delete that has the FreeFn signature.
const FreeFn kOwnedObject = static_cast<FreeFn>(&::operator delete);

DListItem::DListItem(void* value, int type, FreeFn free)
    : free_(free_number(free)), type_(type), value_(value) {}

DListItem::~DListItem() { releaseValue(); }

// Objects of codes 6 to 9 go through their destructors; a non-null free
// function only marks them as owned.
void DListItem::releaseValue() {
  // A zero free_ means that the cell does not own the value, which is then left alone.
  if (!value_ || !free_) return;
  if (IsObjectType(type_)) {
    deleteObject(type_, value_);
  } else {
    free_of(free_)(value_);
  }
}

// The value is not converted or released. A later release picks the destructor by the new code, so
// type and value must be kept in step.
bool DListItem::setType(int type) {
  type_ = type;
  return true;
}
bool DListItem::setItemType(int type) { return setType(type); }

bool DListItem::setValue(void* v) {
  // Setting the same pointer again must not release it, as the cell goes on holding it. Type and
  // release rule stay, so v has to suit both.
  if (v != value_) releaseValue();
  value_ = v;
  return true;
}
bool DListItem::setItemData(void* v) { return setValue(v); }

bool DListItem::resetValue(void* v) {
  value_ = v;
  return true;
}

bool DListItem::setFree(FreeFn f) {
  free_ = free_number(f);
  return true;
}
bool DListItem::setItemFree(FreeFn f) { return setFree(f); }

bool DListItem::setNext(DListItem* item) {
  next_ = item;
  return true;
}
bool DListItem::setNextItem(DListItem* item) { return setNext(item); }
bool DListItem::setPrevious(DListItem* item) {
  previous_ = item;
  return true;
}
bool DListItem::setPreviousItem(DListItem* item) { return setPrevious(item); }

bool DListItem::setItem(void* value, int type, FreeFn free) {
  // Must run before the fields change, because releaseValue reads the old type_ and free_.
  if (value != value_) releaseValue();
  type_ = type;
  value_ = value;
  free_ = free_number(free);
  return true;
}

// The release rule travels with its value, so ownership stays right after the exchange.
void DListItem::switchData(DListItem* other) {
  if (!other) return;
  std::swap(type_, other->type_);
  std::swap(value_, other->value_);
  std::swap(free_, other->free_);
}

char* DListItem::stringValue(FreeFn* free) const {
  if (!value_) return nullptr;
  *free = nullptr;
  switch (type_) {
    case DT_INT:
    case DT_LONG:
      *free = check_free;
      return DecimalText(*static_cast<const std::int32_t*>(value_));
    case DT_STRING:
      // This is the cell's own text, valid only while the cell keeps the value.
      return static_cast<char*>(value_);
    case DT_BINARY: {
      auto* b = static_cast<const Dbinary*>(value_);
      // The last byte is left out of the scan, so one closing NUL is accepted: "ab" plus NUL with
      // length 3 passes, but a NUL between a and b gives null.
      if (!b->data || b->length < 0 || HasNul(b->data, b->length - 1)) return nullptr;
      // The bytes need not end in a NUL, so one more is reserved for it; widening before the
      // addition avoids an int overflow.
      char* text = static_cast<char*>(check_malloc(static_cast<unsigned long>(b->length) + 1));
      std::memcpy(text, b->data, static_cast<size_t>(b->length));
      text[b->length] = '\0';
      *free = check_free;
      return text;
    }
  }
  return nullptr;
}

Dbinary* DListItem::binaryValue(FreeFn* free) const {
  if (type_ == DT_BINARY || !value_) {
    *free = nullptr;
    // The cell's own record is returned, not a copy, hence the null release rule.
    return static_cast<Dbinary*>(value_);
  }
  Dbinary record{0, nullptr, nullptr};
  switch (type_) {
    case DT_INT:
    case DT_LONG:
      record.data = DecimalText(*static_cast<const std::int32_t*>(value_));
      record.free = check_free;
      break;
    case DT_STRING:
      // The text is borrowed and record.free stays null, so the new record must not be used after
      // the cell's value is gone.
      record.data = value_;
      break;
    default:
      *free = nullptr;
      return nullptr;
  }
  // The closing NUL is not counted: the number -45 gives length 3.
  record.length = static_cast<std::int32_t>(std::strlen(static_cast<const char*>(record.data)));
  auto* b = static_cast<Dbinary*>(check_malloc(sizeof(Dbinary)));
  *b = record;
  *free = free_binary;
  return b;
}

Text DListItem::ToString(int indent, bool compact) const {
  const char* label = type_label(type_);
  DumpText dump;
  if (compact) {
    if (!label) return nullptr;
    // In the compact form an object prints itself without any frame from the cell.
    if (IsObjectType(type_)) return objectDump(type_, value_, indent, true);
    dump << gen_string_instance("<", label, indent) << ScalarLine(type_, value_, ">", 0);
    return dump.done();
  }
  dump << gen_header_class("DListItem", indent);
  if (label) {
    dump << gen_string_instance("type", label, indent + 2);
    if (IsObjectType(type_)) {
      dump << gen_object_instance("value", objectDump(type_, value_, indent + 4, false), indent + 2);
    } else {
      dump << ScalarLine(type_, value_, "value", indent + 2);
    }
  }
  dump << gen_end_class(indent);
  return dump.done();
}

DList::~DList() { deleteCells(); }

void DList::deleteCells() {
  for (DListItem* item = head_; item;) {
    // The link has to be read before the cell is deleted.
    DListItem* next = item->getNext();
    delete item;
    item = next;
  }
  cursor_ = head_ = tail_ = nullptr;
  // setCursor counts an adopted chain upwards from this zero.
  size_ = 0;
}

bool DList::append(void* value, int type, FreeFn free) { return append(new DListItem(value, type, free)); }

bool DList::append(DListItem* item) {
  // A null cursor means an empty list. Here a null item is accepted and returns true, whereas a
  // non-empty list refuses it.
  if (!cursor_) return setCursor(item);
  if (!item) return false;
  ++size_;
  cursor_ = tail_;
  item->setPrevious(tail_);
  // Only this one cell joins a non-empty list, so item should not bring a chain of its own.
  item->setNext(nullptr);
  tail_->setNext(item);
  tail_ = item;
  return true;
}

bool DList::insertAt(int n, void* value, int type, FreeFn free) {
  // goTo moves the cursor to the cell now at n, which the new cell pushes to n + 1: insertAt(1) on
  // three cells leaves the cursor at position 2. An n equal to the size fails, so append is the
  // way to add at the tail.
  if (!goTo(n)) return false;
  auto* item = new DListItem(value, type, free);
  DListItem* before = cursor_->getPrevious();
  item->setNext(cursor_);
  item->setPrevious(before);
  if (before) {
    before->setNext(item);
  } else {
    head_ = item;
  }
  cursor_->setPrevious(item);
  ++size_;
  return true;
}

bool DList::removeIt() {
  if (!cursor_) return false;
  DListItem* item = cursor_;
  DListItem* before = item->getPrevious();
  DListItem* after = item->getNext();
  if (before) before->setNext(after);
  if (after) after->setPrevious(before);
  if (item == head_) head_ = after;
  if (item == tail_) tail_ = before;
  // Removing the only cell makes both neighbours null, so head, tail and cursor all become null
  // together.
  cursor_ = after ? after : before;
  --size_;
  delete item;
  return true;
}

bool DList::goTo(int n) {
  if (!cursor_) return false;
  // A local pointer does the walk, so a failed call leaves the cursor where it was.
  DListItem* item = head_;
  for (int i = 0; i < n; ++i) {
    item = item->getNext();
    if (!item) return false;
  }
  cursor_ = item;
  return true;
}

int DList::isPosition() const {
  if (!cursor_) return -1;
  int position = 0;
  for (DListItem* item = head_; item && item != cursor_; item = item->getNext()) ++position;
  return position;
}

DListItem* DList::getFirstItem() {
  cursor_ = head_;
  return cursor_;
}

DListItem* DList::getLastItem() {
  cursor_ = tail_;
  return cursor_;
}

DListItem* DList::getNextItem() {
  if (!cursor_ || !cursor_->getNext()) return nullptr;
  cursor_ = cursor_->getNext();
  return cursor_;
}

DListItem* DList::getPreviousItem() {
  if (!cursor_ || !cursor_->getPrevious()) return nullptr;
  cursor_ = cursor_->getPrevious();
  return cursor_;
}

namespace {
void* ValueOf(const DListItem* item) { return item ? item->getValue() : nullptr; }
}  // namespace

void* DList::getValue() const { return ValueOf(cursor_); }
void* DList::getFirstValue() { return ValueOf(getFirstItem()); }
void* DList::getLastValue() { return ValueOf(getLastItem()); }
void* DList::getNextValue() { return ValueOf(getNextItem()); }
void* DList::getPreviousValue() { return ValueOf(getPreviousItem()); }

bool DList::resetToBegin() {
  cursor_ = head_;
  return true;
}

bool DList::resetToEnd() {
  cursor_ = tail_;
  return true;
}

// Only the pointer is stored, as in setTail and setSize: no cell is linked, released or counted,
// so the caller must keep head, tail, cursor and size consistent.
bool DList::setHead(DListItem* item) {
  head_ = item;
  return true;
}

bool DList::setTail(DListItem* item) {
  tail_ = item;
  return true;
}

bool DList::setSize(int size) {
  size_ = size;
  return true;
}

bool DList::setCursor(DListItem* item) {
  // The old cells go first, so an item from this same list would be deleted before it is adopted.
  deleteCells();
  cursor_ = head_ = tail_ = item;
  if (!item) return true;
  while (head_->getPrevious()) head_ = head_->getPrevious();
  while (tail_->getNext()) tail_ = tail_->getNext();
  for (DListItem* cell = head_; cell; cell = cell->getNext()) ++size_;
  return true;
}

void DList::resetFreeFunction() {
  for (DListItem* item = head_; item; item = item->getNext()) item->setFree(nullptr);
  cursor_ = tail_;
}

Text DList::ToString(int indent, bool compact) const {
  // A compact list nested at a non-zero indent shows only its cells, letting the enclosing object
  // supply the frame.
  bool framed = !compact || indent == 0;
  DumpText dump;
  if (framed) dump << gen_header_class("DList", indent);
  int cellIndent = compact ? indent : indent + 2;
  for (DListItem* item = head_; item; item = item->getNext()) dump << item->ToString(cellIndent, compact);
  if (framed) dump << gen_end_class(indent);
  return dump.done();
}

}  // namespace wytds
