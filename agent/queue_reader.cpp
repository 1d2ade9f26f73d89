// The agent's one reader of the application entries' data queues.
#include "agent/queue_reader.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "agent/entry_queue.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.queuereader")

namespace {

// After a terminate that no ended entry explained, the writers are looked
// at again after 1 ms, then twice as long each time, up to this long.
constexpr std::chrono::milliseconds kLookForGoneWriters{2000};
constexpr std::chrono::milliseconds kLongestLookGap{250};

std::mutex& CurrentMutex() {
  static std::mutex* mutex = new std::mutex;  // may outlive static destruction
  return *mutex;
}

std::weak_ptr<QueueReader>& Current() {
  static auto* current = new std::weak_ptr<QueueReader>;
  return *current;
}

// A steady_clock time as the CLOCK_MONOTONIC deadline of a timed wait.
struct timespec Deadline(std::chrono::steady_clock::time_point at) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  struct timespec deadline;
  deadline.tv_sec = static_cast<time_t>(ns / 1000000000);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000);
  return deadline;
}

}  // namespace

QueueReader::QueueReader() : notify_(KeyNotify, 1) {}

std::shared_ptr<QueueReader> QueueReader::Acquire(unsigned long& err) {
  std::lock_guard<std::mutex> hold(CurrentMutex());
  // A reader whose Notify failed serves nobody; a new one takes its place.
  if (auto running = Current().lock(); running != nullptr && !running->broken_.load())
    return running;
  std::shared_ptr<QueueReader> reader(new (std::nothrow) QueueReader);
  if (reader == nullptr) {
    err = ENOMEM;
    return nullptr;
  }
  if (!reader->notify_.Valid(err)) return nullptr;
  if (ZEB_START_THREAD(reader->thread_, Run, reader.get()) != ZEB_THREAD_OK) {
    err = 0;
    return nullptr;
  }
  reader->running_ = true;
  Current() = reader;
  return reader;
}

QueueReader::~QueueReader() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changedCv_.notify_one();
  changed_.store(true);
  notify_.raise();
  SThreadImpl::WaitThread(thread_);
}

uint32_t QueueReader::Serve(Served& served) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    incoming_.push_back(&served);
  }
  changedCv_.notify_one();
  changed_.store(true);
  notify_.raise();
  std::unique_lock<std::mutex> hold(served.mutex);
  served.endedChanged.wait(hold, [&served] { return served.ended; });
  return served.result;
}

void* QueueReader::Run(void* self) {
  static_cast<QueueReader*>(self)->Loop();
  return nullptr;
}

bool QueueReader::TakeNew() {
  std::lock_guard<std::mutex> hold(mutex_);
  TakeIncoming();
  return !stop_;
}

void QueueReader::TakeIncoming() {
  for (Served* served : incoming_)
    served_.push_back({served, {}, false, kInPass});
  incoming_.clear();
}

void QueueReader::EndServed(size_t i, uint32_t result) {
  Served* served = served_[i].served;
  served_[i] = served_.back();
  served_.pop_back();
  std::lock_guard<std::mutex> hold(served->mutex);
  served->result = result;
  served->ended = true;
  served->endedChanged.notify_one();
}

bool QueueReader::ReadServed(unsigned look) {
  for (Slot& slot : served_) slot.due = slot.asked ? kNotDue : kInPass;
  bool found = look != kUnasked && LookAt(look);
  size_t next = 0;  // the pass's queues before it are read
  for (;;) {
    // What a look found goes before the queues that the pass has still to
    // read.
    size_t i = 0;
    if (found) {
      while (i < served_.size() && served_[i].due != kFound) ++i;
      found = i < served_.size();
    }
    if (!found) {
      while (next < served_.size() && served_[next].due != kInPass) ++next;
      if (next == served_.size()) return true;
      i = next;
    }
    const ReadDue due = served_[i].due;
    served_[i].due = kNotDue;
    EntryQueue& queue = served_[i].served->queue;
    uint32_t result = 0;
    if (queue.Terminating())
      result = ZEBRC_FAILED_TERMINATED;
    else if (due == kFound || queue.Unseen())
      result = Read(served_[i]);
    if (result != 0) {
      EndServed(i, result);
      next = std::min(next, i);  // the last queue took its place
    }
    // A pass that runs long takes the looks that fell due meanwhile between
    // two queues' reads, and then goes on with what it has not read yet.
    if (!LookDue(Clock::now())) continue;
    unsigned lookNow = kUnasked;
    if (!TakeDueLooks(lookNow)) return false;
    found = LookAt(lookNow) || found;
    next = 0;
  }
}

bool QueueReader::LookAt(unsigned look) {
  // The headers of many queues are loaded at once, not one after another.
  if (look & kRound) {
    for (const Slot& slot : served_)
      if (slot.asked) slot.request.Prefetch();
  }
  bool found = false;
  for (size_t i = 0; i < served_.size();) {
    Slot& slot = served_[i];
    EntryQueue& queue = slot.served->queue;
    // An asked queue's writer raises the reader with its next record: it is
    // visited when the look takes in every queue, when its router raised
    // the reader, or in a round when its header shows that something
    // happened since it was asked. An unasked one is the pass's to read
    // (or was read in it, and had records again at once).
    const bool visit = !slot.asked || (look & (kAll | kGone)) ||
                       ((look & kPoked) && queue.Poked()) ||
                       ((look & kRound) && !slot.request.Quiet());
    if (visit && (queue.Terminating() || ((look & kGone) && queue.WriterGone()))) {
      EndServed(i, ZEBRC_FAILED_TERMINATED);
      continue;
    }
    if (visit && ((slot.asked && queue.Unseen()) ||
                  ((look & (kRound | kAll | kGone)) && queue.Damaged()))) {
      slot.due = kFound;
      found = true;
    }
    ++i;
  }
  return found;
}

uint32_t QueueReader::Read(Slot& slot) {
  EntryQueue& queue = slot.served->queue;
  if (slot.asked) raisesOwed_ += (queue.EndRaiseRequest() & ReaderRaised) != 0;
  slot.asked = false;
  const uint32_t result = ReadAndHandOver(queue, slot.served->handoff, slot.served->serveHere);
  // A queue read is asked again at once unless the read left records (it
  // stopped early) or more came: a writer that went quiet then raises the
  // reader with its next record, which the next look finds however many
  // busy queues the pass has still to read.
  if (result == 0) slot.asked = queue.AskForRaise(&slot.request);
  return result;
}

bool QueueReader::AskForRaises() {
  bool all = true;
  for (Slot& slot : served_) {
    if (slot.asked) continue;
    slot.asked = slot.served->queue.AskForRaise(&slot.request);
    all = all && slot.asked;
  }
  return all;
}

int QueueReader::EndTakenRequests(bool& raising) {
  int raises = raisesOwed_;
  raisesOwed_ = 0;
  raising = false;
  for (const Slot& slot : served_)
    if (slot.asked) slot.request.Prefetch();
  for (Slot& slot : served_) {
    if (!slot.asked || slot.request.Kept()) continue;
    slot.asked = false;
    const uint32_t flags = slot.served->queue.EndRaiseRequest();
    raises += (flags & ReaderRaised) != 0;
    raising = raising || (flags & ReaderRaising) != 0;
  }
  return raises;
}

// Each writer raises the reader once per request, and marks the raise as
// made just after making it; the reader withdraws a request the writer
// took, counting the marked raises, before it reads that queue and asks
// again (a queue read for another reason counts its raise with the next
// wake-up, or the next round look takes its notification). So with n
// raises counted, n notifications are the reader's: the wake-up's and n - 1
// more, taken at once. The wait takes a notification only while no
// terminate request is pending, and takes a pending one with its own
// notification (Notify::wait): then the counted raises' notifications are
// owed to the next wake-up. (A raise that found the semaphore at its
// maximum left none: then none is taken, and the wake-up looks.) A wake-up
// that no raise accounts for may be a router's (Poke), one for an entry
// handed in, a raise still being made or one whose mark an ask cleared
// (AskForRaise): unless a router or a raise being made explains it, the
// reader looks at every queue.
//
// Records that keep coming keep the reader from sleeping, and so from the
// wake-ups that find asked queues' raises and terminates: every kLookEvery
// it makes the round look all the same, by the clock, awake or not, and in
// the middle of a pass when the pass runs longer (each busy queue's read may
// dispatch a ring's worth of records on this thread).
void QueueReader::Loop() {
  nextRound_ = Clock::now() + kLookEvery;
  for (;;) {
    unsigned look = kUnasked;
    if (!TakeDueLooks(look) || !ReadServed(look)) return;
    if (changed_.load() || !AskForRaises()) continue;
    const bool looking = Clock::now() < lookUntil_;
    WaitResult waited = looking ? notify_.wait_until(Deadline(nextLook_)) : notify_.wait();
    bool raising = false;
    int raises = EndTakenRequests(raising);
    if (waited == Terminated) {
      // The raises' notifications are still there.
      raisesOwed_ += raises;
      LookForGoneWriters(Clock::now());
      continue;
    }
    if (waited == Notified && raises > 1 && notify_.take(raises - 1) != Notified) raises = 0;
    if (waited == Notified && raises == 0 && !raising && !poked_.load()) lookOwed_ |= kAll;
    unsigned long err = 0;
    if (waited != Notified) notify_.Valid(err);
    if (waited != Notified && !(looking && err == EAGAIN)) return Broken();
  }
}

bool QueueReader::LookDue(Clock::time_point now) const {
  return now >= nextRound_ || (now < lookUntil_ && now >= nextLook_) || poked_.load() ||
         changed_.load();
}

bool QueueReader::TakeDueLooks(unsigned& look) {
  if (changed_.exchange(false) && !TakeNew()) return false;
  if (poked_.exchange(false)) look |= kPoked;
  const Clock::time_point now = Clock::now();
  if (now >= nextRound_) {
    nextRound_ = now + kLookEvery;
    const WaitResult terminate = RoundLook();
    if (terminate == WaitError) {
      Broken();
      return false;
    }
    if (terminate == Terminated)
      LookForGoneWriters(now);
    else
      look |= kRound;
  }
  // While records keep the reader awake, the looks fall due all the same.
  if (now < lookUntil_ && now >= nextLook_) {
    look |= kAll | kGone;
    lookGap_ = std::min(2 * lookGap_, kLongestLookGap);
    nextLook_ = now + lookGap_;
  }
  look |= lookOwed_;
  lookOwed_ = kUnasked;
  return true;
}

void QueueReader::LookForGoneWriters(Clock::time_point now) {
  ZEB_FLOW("Terminate raised, looking for ended writers");
  lookOwed_ |= kAll | kGone;
  lookUntil_ = now + kLookForGoneWriters;
  lookGap_ = std::chrono::milliseconds(1);
  nextLook_ = now + lookGap_;
}

WaitResult QueueReader::RoundLook() {
  // The notifications of raises that reads counted are taken now, so that
  // they do not pile up while the reader stays awake.
  if (raisesOwed_ > 0 && notify_.take(raisesOwed_) == Notified) raisesOwed_ = 0;
  return notify_.take_terminate();
}

void QueueReader::Broken() {
  // The shared Notify failed: every entry ends (each router reads its ring
  // to the end first), and later ones get a new reader.
  unsigned long err = 0;
  notify_.Valid(err);
  ZEB_ERROR("QueueReader::Loop", ZEBRC_FAILED_DQ_WAIT, err, ZEB_SEVERITY_ERROR);
  broken_.store(true);
  EndAll(ZEBRC_FAILED_DQ_WAIT);
}

void QueueReader::EndAll(uint32_t result) {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    TakeIncoming();
    hold.unlock();
    while (!served_.empty()) EndServed(served_.size() - 1, result);
    hold.lock();
    if (stop_) return;
    changedCv_.wait(hold, [this] { return stop_ || !incoming_.empty(); });
  }
}
