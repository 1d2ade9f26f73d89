// QueueReader: the agent's one reader of the data queues of all served
// application entries. Every such entry publishes the QueueReader's Notify
// as its reader Notify, so each writer raises the same set and a wake-up
// finds the records of several processes at once. The reader reads every
// queue with unseen records and hands them to the entry's cache thread, or
// dispatches a few itself while that thread idles (as an entry's own router
// would, agent/entry_router.h). It does nothing that waits for one entry:
// when an entry ends (its terminate request, its writer gone, a failure)
// the reader stops serving it and wakes the entry's router, which drains
// the queue and ends the entry on its own thread.
//
// A terminate on the shared Notify (an exit's request at its end, or the
// kernel's raise for a process that ended) does not say whose it is: the
// reader then looks which writers are gone, again for a while after, as an
// exit removes its own Notify just after its request.
//
// The QueueReader lives while an entry's queue holds it (Acquire); its
// thread ends with the last one.
#ifndef ZEB_AGENT_QUEUE_READER_H_
#define ZEB_AGENT_QUEUE_READER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/entry_router.h"
#include "foundation/zeb_notify.h"
#include "foundation/zeb_thread_pool.h"

class CacheHandOff;
class EntryQueue;

class QueueReader {
 public:
  // One served entry: its queue, its hand-off to the cache thread and the
  // dispatch of small batches on the reader's thread.
  struct Served {
    Served(EntryQueue& q, CacheHandOff& h, DispatchRecordFn d)
        : queue(q), handoff(h), serveHere(std::move(d)) {}
    EntryQueue& queue;
    CacheHandOff& handoff;
    DispatchRecordFn serveHere;
    // Set by the reader when it stops serving the entry.
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
    uint32_t result = 0;
  };

  // The running QueueReader, or a new one; null when its Notify or thread
  // cannot be made (err says why).
  static std::shared_ptr<QueueReader> Acquire(unsigned long& err);
  // Ends the thread; no entry is served any more.
  ~QueueReader();
  QueueReader(const QueueReader&) = delete;
  QueueReader& operator=(const QueueReader&) = delete;

  Notify& ReaderNotify() { return notify_; }

  // The entry's router: the reader serves the entry until it ends; returns
  // why (3 terminate or writer gone, else the failure of a read, hand-over
  // or wait).
  uint32_t Serve(Served& served);

 private:
  QueueReader();
  static void* Run(void* self);
  void Loop();
  // Takes the entries handed in; false when the reader is to end.
  bool TakeNew();
  // Reads every entry that has records or ended; ends those that did.
  void ReadAll(bool lookForGoneWriters);
  // Stops serving served[i] (with result) and wakes its router.
  void EndServed(size_t i, uint32_t result);
  // Asks every writer to raise the reader with its next record; false
  // (nothing asked) when records came meanwhile.
  bool AskForRaises();
  // After a failure of the Notify: ends every entry, served or handed in
  // until the reader is to end, with result.
  void EndAll(uint32_t result);

  Notify notify_;
  zebThreadHandle thread_;
  bool running_ = false;
  std::mutex mutex_;  // guards incoming_ and stop_
  std::vector<Served*> incoming_;
  bool stop_ = false;
  std::condition_variable changedCv_;  // for EndAll
  std::atomic<bool> changed_{false};  // incoming_ or stop_ changed
  std::atomic<bool> broken_{false};   // the Notify failed
  std::vector<Served*> served_;       // the reader thread's own
};

#endif  // ZEB_AGENT_QUEUE_READER_H_
