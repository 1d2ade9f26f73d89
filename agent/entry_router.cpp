// The reading and hand-over of an entry's records, the end of an entry, and
// the dispatch loop of its cache thread.
#include "agent/entry_router.h"

#include <chrono>
#include <new>

#include "agent/cache_handoff.h"
#include "agent/cache_item.h"
#include "agent/entry_queue.h"
#include "agent/process_exit.h"
#include "foundation/dataqueue/zeb_dq_spin.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.router")

bool AnchorServes(ZebSourcePlace where, EntryAnchor* anchor, uint32_t index,
                  const char* routine, const std::function<void(EntryAnchor*)>& destroy) {
  if (anchor == nullptr) {
    ZEB_ERROR_AT(where, routine, ZEBRC_FAILED_ANCHOR_CREATE, 0, ZEB_SEVERITY_ERROR);
    ZEB_FLOW("%s thread %d, failed with reason %d\n", routine, static_cast<int>(index),
             static_cast<int>(ZEBRC_FAILED_ANCHOR_CREATE));
    EndAgentProcess();
  }
  if (anchor->Valid()) return true;
  const uint32_t reason = anchor->Reason();
  const uint32_t released = anchor->EntryReleased();
  destroy(anchor);
  if (reason == ZEBRC_FAILED_TERMINATED) return false;  // refused
  ZEB_FLOW("%s thread %d, failed with reason %d\n", routine, static_cast<int>(index),
           static_cast<int>(reason));
  if (!released) EndAgentProcess();
  return false;
}

uint32_t RouterCount::Start(ZebThreadRoutine routine, const char* name, uint32_t index) {
  auto* arg = new (std::nothrow) uint32_t(index);
  if (arg == nullptr) return ZEBRC_FAILED_NEW;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++running_;
  }
  zebThreadHandle router;
  if (SThreadImpl::StartThreadX(router, routine, arg, __FILE_NAME__, __LINE__, name) ==
      ZEB_THREAD_OK)
    return 0;
  delete arg;
  Ended();
  return ZEBRC_FAILED_THREAD;
}

void RouterCount::Ended() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (--running_ == 0) ended_.notify_all();
}

void RouterCount::WaitForNone() {
  std::unique_lock<std::mutex> hold(mutex_);
  ended_.wait(hold, [this] { return running_ == 0; });
}

namespace {

// The reader dispatches a batch itself (while the cache thread idles) up to
// half the ring: its dispatch costs less than waking the cache thread, and
// meanwhile the ring takes what comes. A larger batch says that the reader
// fell behind; it goes to the cache thread, so that reading and dispatching
// overlap until the reader has caught up. A reader bound to one CPU can
// overlap nothing: it serves every batch itself, as a hand-over would only
// add the cache thread's wake-up and switch.
bool ServeHere(const EntryQueue& queue) {
  if (queue.CachedRecords() == 0) return false;
  if (queue.CacheBytes() <= queue.RingBytes() / 2) return true;
  // The thread's CPUs, asked of the system at most once a second: a change
  // of the agent's binding shows within that second.
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point asked{};
  thread_local bool severalCpus = true;
  const Clock::time_point now = Clock::now();
  if (now - asked >= std::chrono::seconds(1)) {
    asked = now;
    severalCpus = DqSpin::SeveralCpus();
  }
  return !severalCpus;
}

// Passes each record of batch, oldest first, to dispatch, and tells queue
// that it was handed over; deletes the batch. The last trace line follows
// the last record's count.
void DispatchBatch(GenericList* batch, const DispatchRecordFn& dispatch, EntryQueue& queue) {
  unsigned records = 0;
  while (auto* record = static_cast<CacheItem*>(SingleUserItem::Of(batch->First()))) {
    ++records;
    ZEB_FLOW("pCache = %p", static_cast<void*>(record));
    record->RemoveFromList();
    const uint64_t tallied = TalliedRecords(record->type, record->data, record->length);
    BeginAddUsers(record);
    ZEB_FLOW("Cache data type = %X, cache size = %X, length = %X", record->type,
             static_cast<unsigned>(sizeof(CacheItem)), record->length);
    dispatch(record);
    EndAddUsers(record);
    queue.HandedOver(tallied);
  }
  ZEB_FLOW("Records handed over = %u", records);
  delete batch;
}

// The hand-over of the records that the reader read so far.
CacheHandOff::Fill ReadCache(EntryQueue& queue) {
  return [&queue](GenericList*& batch) { return queue.read_cache(batch); };
}

}  // namespace

uint32_t ReadAndHandOver(EntryQueue& queue, CacheHandOff& handoff,
                         const DispatchRecordFn& serveHere) {
  uint32_t result = queue.read_dq(0);
  if (result == 0 && serveHere && ServeHere(queue) && handoff.CacheThreadIdle()) {
    GenericList* batch = nullptr;
    result = queue.read_cache(batch);
    if (batch != nullptr) DispatchBatch(batch, serveHere, queue);
  } else if (result == 0) {
    // Records that stay with the reader (a batch still waits) go over when
    // the cache thread takes that batch and raises the reader.
    result = handoff.Offer(ReadCache(queue), queue.CachedRecords() > 0 || queue.LeftRecords());
  }
  return result;
}

uint32_t EndEntry(EntryQueue& queue, CacheHandOff& handoff, uint32_t result,
                  const char* flushTrace) {
  uint32_t flush = 0;
  if (result == ZEBRC_FAILED_TERMINATED && flushTrace != nullptr) ZEB_FLOW("%s", flushTrace);
  // A failed wait leaves the ring sound: what the writer put there before
  // the close was written as far as it knows, and is read like a
  // terminate's last records. A writer that has ended (killed, say) tells
  // its position no more: what it left is read to its end all the same.
  if (result == ZEBRC_FAILED_TERMINATED || result == ZEBRC_FAILED_DQ_WAIT) {
    if (queue.WriterGone()) queue.WriterEnded();
    flush = queue.read_dq(1);
  }
  // What was read goes to the cache thread, which hands it over; only then
  // does the process learn that the entry takes no more records (it
  // registers anew if it runs on). Until the close, the tally of the
  // records read and not handed over stays open: an agent killed before it
  // leaves them for the writer's takeover to count.
  const uint32_t handed = handoff.OfferWhenTaken(ReadCache(queue));
  if (flush == 0 && result == ZEBRC_FAILED_TERMINATED) flush = handed;
  handoff.WaitDispatched();
  queue.CloseQueue();
  handoff.End();
  return flush;
}

uint32_t RouteEntry(EntryQueue& queue, CacheHandOff& handoff, uint32_t result,
                    const char* flushTrace, uint32_t* flush, const DispatchRecordFn& serveHere) {
  while (result == 0) {
    result = ReadAndHandOver(queue, handoff, serveHere);
    if (result == 0) result = queue.read_wait();
  }
  *flush = EndEntry(queue, handoff, result, flushTrace);
  return result;
}

void ServeBatches(CacheHandOff& handoff, EntryQueue& queue, const DispatchRecordFn& dispatch) {
  int end = 0;
  while (!end) {
    GenericList* batch = handoff.Take(end, [&queue] { queue.NotifySelf(); });
    if (batch == nullptr) continue;
    DispatchBatch(batch, dispatch, queue);
    handoff.Dispatched();
  }
}
