// The agent's one reader of the application entries' data queues.
#include "agent/queue_reader.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "agent/entry_queue.h"
#include "foundation/zeb_dq_format.h"
#include "foundation/zeb_error.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.queuereader")

namespace {

using Clock = std::chrono::steady_clock;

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

// The CLOCK_MONOTONIC time gap from now, for the timed semaphore wait.
struct timespec DeadlineIn(std::chrono::milliseconds gap) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = now.tv_nsec + std::chrono::nanoseconds(gap).count();
  now.tv_sec += static_cast<time_t>(ns / 1000000000);
  now.tv_nsec = static_cast<long>(ns % 1000000000);
  return now;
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
  served_.insert(served_.end(), incoming_.begin(), incoming_.end());
  incoming_.clear();
  return !stop_;
}

void QueueReader::EndServed(size_t i, uint32_t result) {
  Served* served = served_[i];
  served_[i] = served_.back();
  served_.pop_back();
  std::lock_guard<std::mutex> hold(served->mutex);
  served->result = result;
  served->ended = true;
  served->endedChanged.notify_one();
}

void QueueReader::ReadAll(bool lookForGoneWriters) {
  for (size_t i = 0; i < served_.size();) {
    Served& s = *served_[i];
    uint32_t result = 0;
    if (s.queue.Terminating() || (lookForGoneWriters && s.queue.WriterGone()))
      result = ZEBRC_FAILED_TERMINATED;
    else if (s.queue.Unseen())
      result = ReadAndHandOver(s.queue, s.handoff, s.serveHere);
    if (result != 0)
      EndServed(i, result);
    else
      ++i;
  }
}

bool QueueReader::AskForRaises() {
  for (size_t i = 0; i < served_.size(); ++i) {
    if (served_[i]->queue.AskForRaise()) continue;
    for (size_t j = 0; j < i; ++j) served_[j]->queue.EndRaiseRequest();
    return false;
  }
  return true;
}

// A wake-up that some writer's raise for this sleep accounts for needs no
// look for a terminate request: each writer raises once per sleep, so when
// the wake-up took a terminate's notification instead, the raise's is still
// there and the next wait returns at once (see DataQueue::read_wait). So
// with n raises seen, n notifications are the reader's: the wake-up's and
// n - 1 more.
void QueueReader::Loop() {
  bool lookForGone = false;
  Clock::time_point lookUntil{};
  std::chrono::milliseconds lookGap{1};
  for (;;) {
    if (changed_.exchange(false) && !TakeNew()) return;
    ReadAll(lookForGone);
    lookForGone = false;
    if (changed_.load() || !AskForRaises()) continue;
    const bool looking = Clock::now() < lookUntil;
    WaitResult waited = looking ? notify_.wait1_until(DeadlineIn(lookGap)) : notify_.wait1();
    int raises = 0;
    for (Served* s : served_) raises += (s->queue.EndRaiseRequest() & ReaderRaised) != 0;
    // The other raises' notifications are taken at once rather than by as
    // many wake-ups. (A raise that found the semaphore at its maximum left
    // none: then none is taken, and the wake-up looks for a terminate.)
    if (waited == Notified && raises > 1 && notify_.take(raises - 1) != Notified) raises = 0;
    if (waited == Notified && raises > 0) continue;
    if (waited == Notified) waited = notify_.take_terminate();
    if (waited == Notified) continue;
    if (waited == Terminated) {
      ZEB_FLOW("Terminate raised, looking for ended writers");
      lookForGone = true;
      lookUntil = Clock::now() + kLookForGoneWriters;
      lookGap = std::chrono::milliseconds(1);
      continue;
    }
    unsigned long err = 0;
    notify_.Valid(err);
    if (looking && err == EAGAIN) {
      lookForGone = true;
      lookGap = std::min(2 * lookGap, kLongestLookGap);
      continue;
    }
    // The shared Notify failed: every entry ends, and later ones get a new
    // reader.
    ZEB_ERROR("QueueReader::Loop", ZEBRC_FAILED_DQ_WAIT, err, ZEB_SEVERITY_ERROR);
    broken_.store(true);
    EndAll(ZEBRC_FAILED_DQ_WAIT);
    return;
  }
}

void QueueReader::EndAll(uint32_t result) {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    served_.insert(served_.end(), incoming_.begin(), incoming_.end());
    incoming_.clear();
    hold.unlock();
    while (!served_.empty()) EndServed(served_.size() - 1, result);
    hold.lock();
    if (stop_) return;
    changedCv_.wait(hold, [this] { return stop_ || !incoming_.empty(); });
  }
}
