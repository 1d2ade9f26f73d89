// The logging record consumers of the agent core's tests.
#include "tests/agent/consumer_log.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/cache_item.h"
#include "agent/process_consumers.h"
#include "agent/uvo_anchor.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/process/zeb_proc.h"
#include "platform/jol/uvo_log.h"

namespace {

// Collects what the record consumers receive in one state shared by the whole process, guarded by
// one mutex and one condition variable. Each installed consumer passes its record to Add, which
// may sleep, waits while the log is held, then stores a copy and perhaps a reference. Tests steer
// this from other threads through the static methods of ConsumerLog, and the waiting ones are
// woken by the notifications Add sends.
struct LogState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ConsumedRecord> records;
  std::vector<CacheItem*> kept;
  bool held = false;
  int waiting = 0;
  bool keep = false;
  std::chrono::microseconds work{0};
};

// Allocated once and never deleted, so a consumer thread still running at process exit finds the
// mutex alive.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

// Runs on the thread that calls the consumer, so a sleep or a hold here delays that thread.
void Add(const char* consumer, UvoAnchor* anchor, const ProcessLink* target,
         CacheItem* record) {
  LogState& s = State();
  std::unique_lock<std::mutex> hold(s.mutex);
  if (s.work.count() > 0) {
    const std::chrono::microseconds work = s.work;
    // The sleep happens without the mutex, so other consumers and the tests can go on meanwhile.
    hold.unlock();
    std::this_thread::sleep_for(work);
    hold.lock();
  }
  // Counted and announced before the wait, so that WaitForHeldConsumer can see this consumer. The
  // wait gives up the mutex and returns at once when nothing is held.
  ++s.waiting;
  s.changed.notify_all();
  s.changed.wait(hold, [&s] { return !s.held; });
  --s.waiting;

  const InlineServiceInfo& registration = anchor->Registration();
  // One byte more than the field, for the terminator.
  char name[sizeof registration.ObjName + 1];
  UVO_CopyUnpad(name, registration.ObjName, sizeof registration.ObjName);
  const auto* bytes = reinterpret_cast<const unsigned char*>(record->data);
  // The bytes are copied, so the entry outlives the record.
  s.records.push_back({consumer, target, PidOf(&registration.process.id), name, record->type,
                       record->length, std::vector<unsigned char>(bytes, bytes + record->length)});
  // Done under the same lock as the entry, so a test that sees the new count also finds the kept
  // record.
  if (s.keep) {
    IncrementUsers(record);
    s.kept.push_back(record);
  }
  s.changed.notify_all();
}

// The consumer installed for one record type.
class LoggingConsumer : public RecordConsumer {
 public:
  // Keeps the pointer, not the text; the table below passes literals.
  explicit LoggingConsumer(const char* name) : name_(name) {}
  void Consume(UvoAnchor* anchor, ProcessLink* link, CacheItem* record) override {
    Add(name_, anchor, link, record);
  }

 private:
  const char* name_;
};

struct TypeConsumer {
  uint32_t type;
  LoggingConsumer consumer;
};

// Static, because the core is given pointers into this table.
TypeConsumer kConsumers[] = {
    {DataETE, LoggingConsumer("UpdateEteData")},
    {DataInFlight, LoggingConsumer("UpdateInflightData")},
    {DataPerf, LoggingConsumer("UpdatePerfData")},
    {DataError, LoggingConsumer("UpdateErrData")},
    {DataWFlow, LoggingConsumer("UpdateWorkflowData")},
};

}  // namespace

void ConsumerLog::Install() {
  for (TypeConsumer& c : kConsumers) SetRecordConsumer(c.type, &c.consumer);
}

void ConsumerLog::Uninstall() {
  for (TypeConsumer& c : kConsumers) SetRecordConsumer(c.type, nullptr);
}

std::vector<ConsumedRecord> ConsumerLog::Records() {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.records;
}

size_t ConsumerLog::Count() {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.records.size();
}

size_t ConsumerLog::CountOf(int32_t pid) {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return static_cast<size_t>(std::count_if(s.records.begin(), s.records.end(),
                                           [pid](const ConsumedRecord& r) { return r.pid == pid; }));
}

void ConsumerLog::Work(std::chrono::microseconds work) {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.work = work;
}

// Returns at once if the count is already reached; at the limit the result is the condition's last
// value.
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
  // The references are dropped after the lock is released, since the last drop frees the record.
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

// Needs both parts: waiting alone is also raised briefly by a consumer that nothing holds.
bool ConsumerLog::WaitForHeldConsumer(std::chrono::milliseconds limit) {
  LogState& s = State();
  std::unique_lock<std::mutex> hold(s.mutex);
  return s.changed.wait_for(hold, limit, [&s] { return s.held && s.waiting > 0; });
}

// Switching this off keeps the references already taken; Clear gives them up.
void ConsumerLog::KeepRecords(int keep) {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.keep = keep != 0;
}

// The pointers carry no references of their own, so they are good only until Clear.
std::vector<CacheItem*> ConsumerLog::KeptRecords() {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(s.mutex);
  return s.kept;
}
