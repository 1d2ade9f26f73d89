// CacheHandOff: the hand-over of record batches from an entry's router to its
// cache thread. At most one batch waits at a time; while it waits, the router
// leaves newly read records in its data queue's local cache. The mutex
// ("CacheMutex") guards the waiting batch and the end flag only: it is never
// held while reading a queue, waiting for records or dispatching them.
#ifndef ZEB_AGENT_CACHE_HANDOFF_H_
#define ZEB_AGENT_CACHE_HANDOFF_H_

#include <condition_variable>
#include <cstdint>
#include <functional>

#include "foundation/zeb_list.h"
#include "foundation/zeb_mutex.h"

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
  // thread is woken; when one still waits, nothing is handed over (trace
  // "CacheThread Active"). Returns fill's result, or 0.
  uint32_t Offer(const Fill& fill);
  // Router at the end of its entry: waits until the cache thread has taken
  // the waiting batch, then Offer.
  uint32_t OfferWhenTaken(const Fill& fill);
  // Router: the cache thread is to end once it has taken what waits.
  void End();

  // Cache thread: the waiting batch (the caller owns it; null when there is
  // none) and whether the end flag was set. When neither waits, idle() is
  // called without the mutex and the thread waits for the router.
  GenericList* Take(int& end, const std::function<void()>& idle);

  // Deletes a list of records and the list itself.
  static void DeleteBatch(GenericList* batch);

 private:
  ZebMutex mutex;
  std::condition_variable_any changed;
  GenericList* pending = nullptr;
  int endFlag = 0;
};

#endif  // ZEB_AGENT_CACHE_HANDOFF_H_
