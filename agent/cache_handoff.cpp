// The router-to-cache-thread hand-over of record batches.
#include "agent/cache_handoff.h"

#include <mutex>

#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/base/zeb_trace.h"

// Batches pass through a single slot, pending, which Offer fills and Take empties under one mutex.
// Waiting flags set under that mutex tell each side whether a notify is needed, and notifies
// follow the unlock. At the end of an entry the router calls OfferWhenTaken, then WaitDispatched,
// which relies on the cache thread calling Dispatched after each batch it took.
ZEB_TRACE_UNIT("ZEB.agent.handoff")

CacheHandOff::CacheHandOff() { mutex.Init("CacheMutex"); }

CacheHandOff::~CacheHandOff() { DeleteBatch(pending); }

uint32_t CacheHandOff::Offer(const Fill& fill, bool raiseWhenTaken) {
  uint32_t result;
  bool wake;
  {
    std::lock_guard<ZebMutex> hold(mutex);
    if (pending != nullptr) {
      ZEB_FLOW("CacheThread Active\n");
      if (raiseWhenTaken) raiseRouter_ = true;
      // Here fill has not run, so this 0 doesn't mean that records were handed over.
      return 0;
    }
    result = fill(pending);
    wake = pending != nullptr && cacheWaits;
  }
  // The router outlives the cache thread, and with it the hand-off: the
  // wake-up may follow the unlock, so that the woken thread need not wait
  // for the mutex.
  if (wake) batchReady.notify_one();
  return result;
}

uint32_t CacheHandOff::OfferWhenTaken(const Fill& fill) {
  {
    std::unique_lock<ZebMutex> hold(mutex);
    routerWaits = true;
    batchTaken.wait(hold, [this] { return pending == nullptr; });
    routerWaits = false;
  }
  // The mutex is free between the wait and this call, but only the router fills pending, so it is
  // still null and fill runs.
  return Offer(fill, false);
}

void CacheHandOff::WaitDispatched() {
  std::unique_lock<ZebMutex> hold(mutex);
  routerWaits = true;
  batchTaken.wait(hold, [this] { return pending == nullptr && !dispatching; });
  routerWaits = false;
}

void CacheHandOff::End() {
  {
    std::lock_guard<ZebMutex> hold(mutex);
    endFlag = 1;
  }
  batchReady.notify_one();
}

bool CacheHandOff::CacheThreadIdle() {
  std::lock_guard<ZebMutex> hold(mutex);
  return cacheWaits && pending == nullptr && endFlag == 0;
}

GenericList* CacheHandOff::Take(int& end, const std::function<void()>& raiseRouter) {
  std::unique_lock<ZebMutex> hold(mutex);
  if (pending == nullptr && endFlag == 0) {
    cacheWaits = true;
    batchReady.wait(hold, [this] { return pending != nullptr || endFlag != 0; });
    cacheWaits = false;
  }
  GenericList* batch = pending;
  pending = nullptr;
  // Set in the same locked section that clears pending, so WaitDispatched can't see the batch as
  // neither waiting nor in dispatch.
  if (batch != nullptr) dispatching = true;
  // A last batch and a set end flag can come back together, so the caller must dispatch the batch
  // before it ends.
  end = endFlag;
  const bool raise = raiseRouter_ && batch != nullptr;
  if (raise) raiseRouter_ = false;
  const bool routerWaiting = routerWaits && batch != nullptr;
  hold.unlock();
  if (routerWaiting) batchTaken.notify_one();
  if (raise) raiseRouter();
  return batch;
}

void CacheHandOff::Dispatched() {
  bool routerWaiting;
  {
    std::lock_guard<ZebMutex> hold(mutex);
    dispatching = false;
    routerWaiting = routerWaits;
  }
  if (routerWaiting) batchTaken.notify_one();
}

void CacheHandOff::DeleteBatch(GenericList* batch) {
  if (batch == nullptr) return;
  while (auto* item = SingleUserItem::Of(batch->First())) delete item;
  delete batch;
}
