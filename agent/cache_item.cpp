// The record holder's reference count and the data-queue reader's hooks.
#include "agent/cache_item.h"

#include <new>

#include "foundation/zeb_error.h"
#include "foundation/zeb_data_queue.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.item")

SingleUserItem* AllocItem() { return new (std::nothrow) CacheItem; }

void StartWaitingReader() {}

void CacheItem::Print() const {
  SingleUserItem::Print();
  ZEB_FLOW("users = %d", static_cast<int>(Users()));
}

void BeginAddUsers(CacheItem*& item) { item->users.store(1, std::memory_order_release); }

void IncrementUsers(CacheItem*& item) { item->users.fetch_add(1, std::memory_order_relaxed); }

void EndAddUsers(CacheItem*& item) { DecrementUsers(item); }

void DecrementUsers(CacheItem*& item) {
  uint32_t count = item->users.load(std::memory_order_relaxed);
  do {
    if (count == 0) {
      ZEB_ERROR("DecrementUsers", ZEBRC_FAILED_LOGIC, 0, ZEB_SEVERITY_ERROR);
      return;
    }
  } while (!item->users.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
  if (count == 1) {
    delete item;
    item = nullptr;
  }
}
