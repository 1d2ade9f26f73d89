// The record holder's reference count and the data-queue reader's hooks.
#include "agent/cache_item.h"

#include <new>

#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/dataqueue/zeb_record_block.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.item")

SingleUserItem* AllocItem() { return new (std::nothrow) CacheItem; }

void CacheItem::Print() const {
  SingleUserItem::Print();
  ZEB_FLOW("users = %d", static_cast<int>(Users()));
}

void BeginAddUsers(CacheItem*& item) { item->users.Begin(); }

void IncrementUsers(CacheItem*& item) { item->users.Add(); }

void EndAddUsers(CacheItem*& item) {
  // A consumer keeps the record past its dispatch: the reader gives the
  // later ones of its type memory of their own, not a place in a shared
  // block that this one would keep alive.
  if (item->users.Count() > 1 && InRecordBlock(item)) MarkRecordTypeKept(item->type);
  DecrementUsers(item);
}

void DecrementUsers(CacheItem*& item) {
  if (item->users.Drop("DecrementUsers")) {
    delete item;
    item = nullptr;
  }
}
