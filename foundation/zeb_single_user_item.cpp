// One record in process memory.
#include "foundation/zeb_single_user_item.h"

#include "foundation/zeb_trace.h"

// Destroying a record frees its data, which must come from new[], and takes the record off its
// list, if any.
ZEB_TRACE_UNIT("ZEB.dqitem")

SingleUserItem::~SingleUserItem() {
  delete[] data;
  if (List() != nullptr) RemoveFromList();
}

void SingleUserItem::Print() const {
  ZEB_FLOW("length = %d", static_cast<int>(length));
  ZEB_FLOW("data type = %d", static_cast<int>(type));
  ZEB_FLOW("data = %p", static_cast<const void*>(data));
}
