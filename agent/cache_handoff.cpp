// The router-to-cache-thread hand-over of record batches.
#include "agent/cache_handoff.h"

#include <mutex>

#include "foundation/zeb_data_queue.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.handoff")

CacheHandOff::CacheHandOff() { mutex.Init("CacheMutex"); }

CacheHandOff::~CacheHandOff() { DeleteBatch(pending); }

uint32_t CacheHandOff::Offer(const Fill& fill) {
  std::lock_guard<ZebMutex> hold(mutex);
  if (pending != nullptr) {
    ZEB_FLOW("CacheThread Active\n");
    return 0;
  }
  uint32_t result = fill(pending);
  if (pending != nullptr) changed.notify_all();
  return result;
}

uint32_t CacheHandOff::OfferWhenTaken(const Fill& fill) {
  {
    std::unique_lock<ZebMutex> hold(mutex);
    changed.wait(hold, [this] { return pending == nullptr; });
  }
  return Offer(fill);
}

void CacheHandOff::End() {
  std::lock_guard<ZebMutex> hold(mutex);
  endFlag = 1;
  changed.notify_all();
}

GenericList* CacheHandOff::Take(int& end, const std::function<void()>& idle) {
  std::unique_lock<ZebMutex> hold(mutex);
  while (pending == nullptr && endFlag == 0) {
    hold.unlock();
    idle();
    hold.lock();
    changed.wait(hold, [this] { return pending != nullptr || endFlag != 0; });
  }
  GenericList* batch = pending;
  pending = nullptr;
  end = endFlag;
  changed.notify_all();
  return batch;
}

void CacheHandOff::DeleteBatch(GenericList* batch) {
  if (batch == nullptr) return;
  while (auto* item = SingleUserItem::Of(batch->First())) delete item;
  delete batch;
}
