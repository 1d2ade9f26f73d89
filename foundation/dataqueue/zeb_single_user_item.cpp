// One record in process memory.
#include "foundation/dataqueue/zeb_single_user_item.h"

#include "foundation/dataqueue/zeb_record_block.h"
#include "foundation/base/zeb_trace.h"

// Manages the storage of an item and its data buffer. The item itself comes from record memory
// through the class's operators, while the buffer may come from either of two allocators, which a
// flag tells apart at destruction.
ZEB_TRACE_UNIT("ZEB.dqitem")

SingleUserItem::~SingleUserItem() {
  if (dataInRecordMemory)
    FreeRecordMemory(data);
  else
    delete[] data;
  if (List() != nullptr) RemoveFromList();
}

void SingleUserItem::Print() const {
  ZEB_FLOW("length = %d", static_cast<int>(length));
  ZEB_FLOW("data type = %d", static_cast<int>(type));
  ZEB_FLOW("data = %p", static_cast<const void*>(data));
}

void* SingleUserItem::operator new(size_t bytes) {
  void* memory = AllocRecordMemory(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor.
void* SingleUserItem::operator new(size_t bytes, const std::nothrow_t&) noexcept {
  return AllocRecordMemory(bytes);
}

void SingleUserItem::operator delete(void* memory) noexcept { FreeRecordMemory(memory); }

// Called when a constructor throws inside a nothrow new expression.
void SingleUserItem::operator delete(void* memory, const std::nothrow_t&) noexcept {
  FreeRecordMemory(memory);
}
