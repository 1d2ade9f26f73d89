// The record holder's reference count and the data-queue reader's hooks.
#include "agent/cache_item.h"

#include <new>

#include "foundation/zeb_data_queue.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.item")

SingleUserItem* AllocItem() { return new (std::nothrow) CacheItem; }

void CacheItem::Print() const {
  SingleUserItem::Print();
  ZEB_FLOW("users = %d", static_cast<int>(Users()));
}

void BeginAddUsers(CacheItem*& item) { item->users.Begin(); }

void IncrementUsers(CacheItem*& item) { item->users.Add(); }

void EndAddUsers(CacheItem*& item) { DecrementUsers(item); }

void DecrementUsers(CacheItem*& item) {
  if (item->users.Drop("DecrementUsers")) {
    delete item;
    item = nullptr;
  }
}
