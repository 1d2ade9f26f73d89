// CacheHandOff: the hand-over of record batches from an entry's router to its
// cache thread. At most one batch waits at a time; while it waits, the router
// leaves newly read records in its data queue's local cache. The mutex
// ("CacheMutex") guards the waiting batch, the end flag and who waits for
// whom: it is never held while reading a queue, waiting for records or
// dispatching them. Neither side wakes the other without need: the cache
// thread is woken only when it waits, and raises the router only when the
// router asked for it.
#ifndef ZEB_AGENT_CACHE_HANDOFF_H_
#define ZEB_AGENT_CACHE_HANDOFF_H_

#include <condition_variable>
#include <cstdint>
#include <functional>

#include "foundation/base/zeb_list.h"
#include "foundation/base/zeb_mutex.h"

class CacheHandOff {
 public:
  // Fills a list with the records read so far (or leaves it null when there
  // are none); returns a ZebReason.
  using Fill = std::function<uint32_t(GenericList*&)>;

  CacheHandOff();
  // Deletes a batch that nobody took, with its records.
  ~CacheHandOff();
  CacheHandOff(const CacheHandOff&) = delete;
  CacheHandOff& operator=(const CacheHandOff&) = delete;

  // Router: when no batch waits, fill hands the next one over and the cache
  // thread is woken if it waits; when one still waits, nothing is handed
  // over (trace "CacheThread Active"), and with raiseWhenTaken (the router
  // keeps records that it read, or left some in its ring for want of room)
  // the cache thread raises the router as soon as it takes the waiting
  // batch. Returns fill's result, or 0.
  uint32_t Offer(const Fill& fill, bool raiseWhenTaken);
  // Router at the end of its entry: waits until the cache thread has taken
  // the waiting batch, then Offer.
  uint32_t OfferWhenTaken(const Fill& fill);
  // Router at the end of its entry, after its last offer: waits until the
  // cache thread has dispatched every batch handed to it (none waits, and
  // the one it took last is dispatched). A cache thread must run, or
  // nothing have been offered.
  void WaitDispatched();
  // Router: the cache thread is to end once it has taken what waits.
  void End();
  // Router: the cache thread waits for a batch, none waits for it, and the
  // end flag is not set. It stays so until the router offers or ends it.
  bool CacheThreadIdle();

  // Cache thread: the waiting batch (the caller owns it; null when there is
  // none) and whether the end flag was set; waits while neither is there.
  // When the router asked for it, raiseRouter is called, without the mutex,
  // once the batch is taken.
  GenericList* Take(int& end, const std::function<void()>& raiseRouter);
  // Cache thread: the batch it took last is dispatched.
  void Dispatched();

  // Deletes a list of records and the list itself.
  static void DeleteBatch(GenericList* batch);

 private:
  ZebMutex mutex;
  std::condition_variable_any batchReady;  // the cache thread waits on it
  std::condition_variable_any batchTaken;  // the router waits on it at the end
  GenericList* pending = nullptr;
  int endFlag = 0;
  bool cacheWaits = false;   // the cache thread waits on batchReady
  bool routerWaits = false;  // the router waits on batchTaken
  bool dispatching = false;  // the cache thread dispatches the batch it took last
  bool raiseRouter_ = false; // the router asked to be raised when pending is taken
};

#endif  // ZEB_AGENT_CACHE_HANDOFF_H_
