// The record of what the stand-in consumers received.
#include "elements/consumer_log.h"

#include <condition_variable>
#include <mutex>

#include "agent/cache_item.h"
#include "elements/anchor_ref.h"
#include "foundation/zeb_proc.h"
#include "platform/jol/uvo_log.h"

namespace {

// Collects a copy of each record handed to Add in one process-wide LogState, for tests to read
// back. One mutex guards the whole state, and one condition variable signals its changes: a
// consumer arriving, a record logged, the hold lifted. While held is set, Add blocks its calling
// thread before it logs, so a test that calls Hold must call Release to let that thread go on.
// Kept records carry a user reference until Clear.
struct LogState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ConsumedRecord> records;
  std::vector<CacheItem*> kept;
  bool held = false;
  int waiting = 0;
  bool keep = false;
};

LogState& State() {
  // Made at first use and never deleted, so a thread still logging while the program exits finds
  // it intact.
  static LogState* state = new LogState;
  return *state;
}

}  // namespace

void ConsumerLog::Add(const char* consumer, const AnchorRef* target, CacheItem* record) {
  LogState& s = State();
  std::unique_lock<std::mutex> hold(s.mutex);
  // Counted and announced before the wait, because WaitForHeldConsumer looks for this thread. The
  // wait gives up the mutex, so tests can go on meanwhile.
  ++s.waiting;
  s.changed.notify_all();
  s.changed.wait(hold, [&s] { return !s.held; });
  --s.waiting;

  char name[sizeof target->registration.ObjName + 1];
  UVO_CopyUnpad(name, target->registration.ObjName, sizeof target->registration.ObjName);
  const auto* bytes = reinterpret_cast<const unsigned char*>(record->data);
  s.records.push_back({consumer, target, PidOf(&target->registration.process.id), name,
                       record->type, record->length,
                       std::vector<unsigned char>(bytes, bytes + record->length)});
  if (s.keep) {
    IncrementUsers(record);
    s.kept.push_back(record);
  }
  s.changed.notify_all();
}

std::vector<ConsumedRecord> ConsumerLog::Records() {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.records;
}

bool ConsumerLog::WaitForCount(size_t count, std::chrono::milliseconds limit) {
  LogState& s = State();
  std::unique_lock<std::mutex> hold(s.mutex);
  return s.changed.wait_for(hold, limit, [&s, count] { return s.records.size() >= count; });
}

void ConsumerLog::Clear() {
  LogState& s = State();
  std::vector<CacheItem*> kept;
  {
    std::lock_guard<std::mutex> hold(s.mutex);
    s.records.clear();
    kept.swap(s.kept);
  }
  // Runs after the mutex is released. The swap has already emptied the log's list, so no reference
  // is given up twice.
  for (CacheItem* item : kept) DecrementUsers(item);
}

void ConsumerLog::Hold() {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.held = true;
}

void ConsumerLog::Release() {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.held = false;
  s.changed.notify_all();
}

bool ConsumerLog::WaitForHeldConsumer(std::chrono::milliseconds limit) {
  LogState& s = State();
  std::unique_lock<std::mutex> hold(s.mutex);
  return s.changed.wait_for(hold, limit, [&s] { return s.held && s.waiting > 0; });
}

void ConsumerLog::KeepRecords(int keep) {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.keep = keep != 0;
}

std::vector<CacheItem*> ConsumerLog::KeptRecords() {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.kept;
}
