// QueueReader: the agent's one reader of the data queues of all served
// application entries. Every such entry publishes the QueueReader's Notify
// as its reader Notify, so each writer raises the same set and a wake-up
// finds the records of several processes at once. The reader reads every
// queue with unseen records and hands them to the entry's cache thread, or
// dispatches them itself while that thread idles when the batch is small or
// the reader is bound to one CPU (as an entry's own router would,
// agent/entry_router.h). It does nothing that waits for one entry:
// when an entry ends (its terminate request, its writer gone, a failure)
// the reader stops serving it and wakes the entry's router, which drains
// the queue and ends the entry on its own thread.
//
// A terminate on the shared Notify (an exit's request at its end, or the
// kernel's raise for a process that ended) does not say whose it is: the
// reader then looks which writers are gone, again for a while after, as an
// exit removes its own Notify just after its request.
//
// A wake-up costs what the queues with records cost, not what the served
// ones do: each queue's request to be raised stays across sleeps, and after
// a wake-up the reader visits only the queues whose writers took it, those
// its entries' routers raised it for (NotifySelf), and those it read before
// the sleep but could not ask again; one line of each asked queue's header
// tells which writers took it, and those lines are loaded at once. It looks
// at every queue only when a notification came that no queue accounts for.
// However busy it is, every kLookEvery it makes its round look: it takes
// pending terminate requests and looks at every queue, at the header alone
// of an asked one (a raise, a record or damage since the request), so that
// records that keep coming from some processes neither hold up another's
// nor hide an ended registration or a damaged queue; a router's request
// raises the reader at once. A pass over many busy queues takes the looks
// that fell due between two queues' reads, so the bound holds for any
// number of queues.
//
// The QueueReader lives while an entry's queue holds it (Acquire); its
// thread ends with the last one.
#ifndef ZEB_AGENT_QUEUE_READER_H_
#define ZEB_AGENT_QUEUE_READER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/entry_router.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/base/zeb_thread_pool.h"

class CacheHandOff;
class EntryQueue;

class QueueReader {
 public:
  // However busy the reader, it looks at least this often for terminate
  // requests and at every queue (its records, its header, its router's
  // requests), and so ends a registration, reads a quiet process's record
  // or resets a damaged queue within about this long.
  static constexpr std::chrono::milliseconds kLookEvery{10};
  using Clock = std::chrono::steady_clock;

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
  // Raises the reader for an entry that needs a look although its writer
  // has not raised it (EntryQueue::NotifySelf): records left for want of
  // room, or a terminate request.
  RaiseResult Poke() {
    poked_.store(true);
    return notify_.raise();
  }

  // The entry's router: the reader serves the entry until it ends; returns
  // why (3 terminate or writer gone, else the failure of a read, hand-over
  // or wait).
  uint32_t Serve(Served& served);

 private:
  QueueReader();
  static void* Run(void* self);
  void Loop();
  // Where a served entry stands in the pass under way: nothing due, to be
  // read in the pass's order (it was not asked to raise the reader when the
  // pass began), or found by a look to be read before those.
  enum ReadDue : unsigned char { kNotDue, kInPass, kFound };
  // A served entry as the reader thread keeps it, in one array so that a
  // look at every queue's header costs one load each.
  struct Slot {
    Served* served;
    // The queue's writer is to raise the reader with its next record, and
    // had not done so when the reader last looked; request tells from the
    // queue's header whether it has since.
    DataQueue::RaiseRequest request;
    bool asked;
    ReadDue due;
  };
  // Takes the entries handed in; false when the reader is to end.
  bool TakeNew();
  void TakeIncoming();
  // Which entries a look visits, besides those not asked to raise the
  // reader (kUnasked alone): kPoked, those whose routers raised it; kRound,
  // those whose headers show a raise, a record or damage since they were
  // asked (one line of each header); kAll, every one; kGone, every one with
  // a look for gone writers.
  enum Look : unsigned { kUnasked = 0, kPoked = 1, kRound = 2, kAll = 4, kGone = 8 };
  // One pass: looks as look asks (LookAt), then reads what the look found
  // and every queue that was not asked to raise the reader; between two
  // reads it takes the looks that fell due meanwhile (a pass over many busy
  // queues outlasts kLookEvery), whose finds go first. Ends the entries that
  // ended. False when the reader is to end.
  bool ReadServed(unsigned look);
  // Ends the entries that look finds ended and marks those it names that
  // have records (asked ones) or, in a round or a look at all, a damaged
  // header (which a read resets) as found; true when it found any.
  bool LookAt(unsigned look);
  // Reads slot's queue and hands its records over, then asks its writer to
  // raise the reader; 0 or the failure.
  uint32_t Read(Slot& slot);
  // Looks fell due by now: a round look, a look for gone writers, a
  // router's raise or entries handed in.
  bool LookDue(Clock::time_point now) const;
  // Takes the looks that fell due into look, the entries handed in with
  // them; false when the reader is to end (or its Notify failed).
  bool TakeDueLooks(unsigned& look);
  // A terminate came: looks for gone writers now and for a while after.
  void LookForGoneWriters(Clock::time_point now);
  // Stops serving served[i] (with result) and wakes its router.
  void EndServed(size_t i, uint32_t result);
  // Asks the writers that are not asked yet to raise the reader with their
  // next records; false when records came meanwhile on some queue (it stays
  // unasked, to be read again).
  bool AskForRaises();
  // After a sleep: withdraws the requests that writers took (they raised,
  // or are raising, the reader) and returns how many raised, with those
  // that reads found since the last sleep; raising tells whether one was
  // still raising.
  int EndTakenRequests(bool& raising);
  // The look that falls due every kLookEvery: takes the notifications of
  // the raises counted so far and a pending terminate request (Terminated;
  // Notified when none; WaitError when the Notify failed).
  WaitResult RoundLook();
  // The Notify failed: reports it and ends every entry.
  void Broken();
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
  std::atomic<bool> poked_{false};    // an entry's router raised the reader
  std::vector<Slot> served_;          // the reader thread's own
  int raisesOwed_ = 0;  // raises counted by reads, for the next wake-up
  unsigned lookOwed_ = kUnasked;  // looks due that the next pass takes
  Clock::time_point nextRound_{};
  Clock::time_point lookUntil_{};  // looks for gone writers until then
  Clock::time_point nextLook_{};
  std::chrono::milliseconds lookGap_{1};
};

#endif  // ZEB_AGENT_QUEUE_READER_H_
