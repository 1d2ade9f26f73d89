// SingleUserItem: one record in process memory, on a list: its length, its
// data type and a data buffer that it owns. The data queue's writer keeps
// its local cache in them and its reader hands records over in them; the
// agent's cache item derives from it. Items, of this class and those
// derived from it, live in record memory (zeb_record_block.h): the reader
// places the records of its passes in shared blocks.
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_SINGLE_USER_ITEM_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_SINGLE_USER_ITEM_H_

#include <cstddef>
#include <cstdint>
#include <new>

#include "foundation/base/zeb_list.h"

class SingleUserItem : public GenericItem {
 public:
  SingleUserItem() = default;
  // Frees the buffer if the item still holds one, then unlinks the item.
  virtual ~SingleUserItem();
  // Traces length, data type and the buffer's address.
  virtual void Print() const;

  static void* operator new(size_t bytes);
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept;
  static void operator delete(void* memory) noexcept;
  static void operator delete(void* memory, const std::nothrow_t&) noexcept;

  // Links the item at the tail of list; the list's entries are the items
  // themselves (see Of).
  void Append(GenericList* list) { AddToList(list, 1, this); }
  // The item of a list entry, as First() and Next() return it.
  static SingleUserItem* Of(void* entry) { return static_cast<SingleUserItem*>(entry); }

  // Sets data to a buffer of record memory (AllocRecordMemory), which the
  // item frees as such.
  void SetRecordMemoryData(char* buffer) {
    data = buffer;
    dataInRecordMemory = true;
  }

  uint32_t length = 0;  // data bytes
  // The DataType; on a writer's local cache the whole type word, segment
  // mark included.
  uint32_t type = 0;
  // Allocated with new[] (or set by SetRecordMemoryData), freed with the
  // item.
  char* data = nullptr;

 private:
  bool dataInRecordMemory = false;
};

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_SINGLE_USER_ITEM_H_
