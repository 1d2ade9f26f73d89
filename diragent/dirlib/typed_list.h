// Typed values and the library's one container: DListItem (one typed cell
// with its release rule: a number, a text, a byte string or one of the
// library's objects) and DList (a doubly linked list of cells with a
// built-in cursor).
#ifndef ZEB_DIRAGENT_DIRLIB_TYPED_LIST_H_
#define ZEB_DIRAGENT_DIRLIB_TYPED_LIST_H_

#include <cstdint>

#include "diragent/dirlib/allocation.h"
#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/entry_arena.h"

namespace wytds {

// Type codes of a cell's value.
enum : int {
  DT_BOOL = 1,          // a 32-bit flag
  DT_INT = 2,           // a 32-bit integer
  DT_LONG = 3,          // a 32-bit integer
  DT_BINARY = 4,        // a Dbinary
  DT_STRING = 5,        // NUL-terminated text
  DT_ATTRIBUTE = 6,     // an Attribute
  DT_MODIFICATION = 7,  // a Modification
  DT_ENTRY = 8,         // a DEntry
  DT_EXCEPTION = 9,     // a DException
};

// Label of a type code in dumps; null for an unknown code.
const char* type_label(int type);

// Marks an object of codes 6 to 9 as owned by its cell: the cell then destroys
// it through its class's destructor (the function itself is never called).
extern const FreeFn kOwnedObject;

class DListItem : public ArenaObject<DListItem> {
 public:
  DListItem() = default;
  DListItem(void* value, int type, FreeFn free);
  // Releases the value when the cell owns it; does not unlink the cell.
  ~DListItem();
  DListItem(const DListItem&) = delete;
  DListItem& operator=(const DListItem&) = delete;

  int getType() const { return type_; }
  void* getValue() const { return value_; }
  void* getPointer() const { return value_; }
  FreeFn getFree() const { return free_of(free_); }
  DListItem* getNext() const { return next_; }
  DListItem* getNextItem() const { return next_; }
  DListItem* getPrevious() const { return previous_; }
  DListItem* getPreviousItem() const { return previous_; }
  bool isType(int t) const { return type_ == t; }

  bool setType(int type);
  bool setItemType(int type);
  // Releases the old value when the cell owns it, then keeps v.
  bool setValue(void* v);
  bool setItemData(void* v);
  // Replaces the value without releasing the old one.
  bool resetValue(void* v);
  bool setFree(FreeFn f);
  bool setItemFree(FreeFn f);
  bool setNext(DListItem* item);
  bool setNextItem(DListItem* item);
  bool setPrevious(DListItem* item);
  bool setPreviousItem(DListItem* item);
  // Releases the old value by its own type, then takes value, type and free.
  bool setItem(void* value, int type, FreeFn free);
  // Exchanges type, value and free function with other; links stay.
  void switchData(DListItem* other);

  // The value as text and in *free the release rule of that text (null when
  // the caller must not release it); null when the value has no text form.
  char* stringValue(FreeFn* free) const;
  // The value as a byte string and in *free its release rule.
  Dbinary* binaryValue(FreeFn* free) const;

  Text ToString() const { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  void releaseValue();
  // Destroys, or dumps, an object of codes 6 to 9 by its class. They are
  // defined in typed_list_objects.cpp, which knows those classes.
  static void deleteObject(int type, void* value);
  static Text objectDump(int type, const void* value, int indent, bool compact);

  std::uint8_t free_ = 0;  // free_number of the release rule
  std::int32_t type_ = 0;
  void* value_ = nullptr;
  DListItem* next_ = nullptr;
  DListItem* previous_ = nullptr;
};

// Owns its cells. Walking operations move the cursor, which is null exactly
// when the list is empty; after an append to a non-empty list it rests on the
// cell that was last before, so that getNextItem() returns the new cell.
class DList : public ArenaObject<DList> {
 public:
  DList() = default;
  ~DList();
  DList(const DList&) = delete;
  DList& operator=(const DList&) = delete;

  bool append(void* value, int type, FreeFn free);
  // Links item (taken over) at the tail; an empty list adopts item's chain.
  bool append(DListItem* item);
  // New cell before position n (0 = head); false when position n is missing.
  bool insertAt(int n, void* value, int type, FreeFn free);
  // Deletes the cursor cell; the cursor moves to the following cell, or to
  // the preceding one when the tail was removed.
  bool removeIt();
  // Cursor to position n (n <= 0: head); false and cursor unchanged when the
  // list is shorter.
  bool goTo(int n);
  // Position of the cursor; -1 on an empty list.
  int isPosition() const;

  DListItem* getFirstItem();
  DListItem* getLastItem();
  // The cell after (before) the cursor, which moves onto it; null at the end
  // (start), where the cursor stays.
  DListItem* getNextItem();
  DListItem* getPreviousItem();

  void* getValue() const;
  void* getFirstValue();
  void* getLastValue();
  void* getNextValue();
  void* getPreviousValue();
  void* getFirst() { return getFirstValue(); }
  void* getLast() { return getLastValue(); }
  void* getNext() { return getNextValue(); }
  void* getPrevious() { return getPreviousValue(); }

  bool resetToBegin();
  bool resetToEnd();
  int size() const { return size_; }
  int getSize() const { return size_; }
  DListItem* getCursor() const { return cursor_; }
  DListItem* getHead() const { return head_; }
  DListItem* getTail() const { return tail_; }
  bool setHead(DListItem* item);
  bool setTail(DListItem* item);
  bool setSize(int size);
  // Deletes every cell, then adopts the whole chain that item belongs to (none
  // for null) with the cursor on item. item must not be one of this list's cells.
  bool setCursor(DListItem* item);
  // Clears the free function of every cell, so that deleting the list leaves
  // the values to the caller; the cursor ends on the tail.
  void resetFreeFunction();

  Text ToString() const { return ToString(0, true); }
  Text ToString(int indent, bool compact) const;

 private:
  void deleteCells();

  std::int32_t size_ = 0;
  DListItem* cursor_ = nullptr;
  DListItem* head_ = nullptr;
  DListItem* tail_ = nullptr;
};

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_TYPED_LIST_H_
