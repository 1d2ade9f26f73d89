// Throughput of the performance intake against the data queue that feeds
// it. A business element with one process (statistics per service and flow,
// one table request bound) takes a stream of request and response records
// (728 bytes, one event each) through AnchorRef::UpdatePerfData, as its
// cache thread hands them over. The records' times advance by a spacing
// that keeps about 0, 500 or 1,000 requests pending (responses come 0.5 s
// after their request, so requests age after 2 s; at 1,000 the cap pushes
// the earliest out at every request). The element clock follows the
// records. Each figure is the median of the runs. One more run at each
// level times every hold of the element lock: the program links its own
// pthread_mutex_lock and unlock in front of the C library's (ld --wrap),
// which read the clock for the element's mutex only; the clock's own cost
// is taken off.
//
// In the same run the data queue benchmark (bench/dataqueue) measures the
// queue's reader rate for 728-byte records between two processes. The last
// line is intake at 1,000 pending / data queue.
//
// Usage: intake [records per run]
// Build it in a release build; the sanitizers distort the figures.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/cache_item.h"
#include "agent/global_info.h"
#include "elements/anchor_ref.h"
#include "elements/element_clock.h"
#include "elements/element_sample.h"
#include "elements/stat_be_item.h"
#include "elements/stat_be_list.h"
#include "foundation/zeb_log.h"
#include "platform/jol/request_detail.h"
#include "tables/zeb_table_agents.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

// The hold timing of one mutex: the next mutex locked while capturing is
// the one watched.
struct HoldTiming {
  bool capturing = false;
  pthread_mutex_t* watched = nullptr;
  bool timing = false;
  Clock::time_point since;
  Clock::duration held{};
  uint64_t holds = 0;
} holdTiming;

}  // namespace

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  const int result = __real_pthread_mutex_lock(mutex);
  if (holdTiming.capturing) {
    holdTiming.watched = mutex;
    holdTiming.capturing = false;
  }
  if (holdTiming.timing && mutex == holdTiming.watched) holdTiming.since = Clock::now();
  return result;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex) {
  if (holdTiming.timing && mutex == holdTiming.watched) {
    holdTiming.held += Clock::now() - holdTiming.since;
    ++holdTiming.holds;
  }
  return __real_pthread_mutex_unlock(mutex);
}

namespace {

WYDTIMESTAMP benchNow = {0, 0};
void BenchClock(WYDTIMESTAMP* now) { *now = benchNow; }

void Put32(std::vector<char>& record, size_t at, uint32_t value) {
  memcpy(record.data() + at, &value, sizeof value);
}

// One cache item whose 728-byte record of one event each step of the
// stream rewrites: theme id, time and flags (sizes and names stay).
class RecordItem {
 public:
  RecordItem() : item_(new CacheItem), record_(728, 0) {
    Put32(record_, 28, 1);
    memcpy(record_.data() + 32, "QUOTESVC", 8);
    Put32(record_, 168 + 20, 400);
    Put32(record_, 168 + 24, 512);
    memcpy(record_.data() + 168 + 294, "Quote", 5);
    memcpy(record_.data() + 168 + 427, "QuoteFlow", 9);
    item_->type = 3;
    item_->length = static_cast<uint32_t>(record_.size());
    item_->data = new char[record_.size()];
    memcpy(item_->data, record_.data(), record_.size());
  }
  ~RecordItem() { delete item_; }

  CacheItem* Set(uint32_t theme, const WYDTIMESTAMP& time, uint32_t flags) {
    memcpy(item_->data + 24, &theme, 4);  // the theme id's last four bytes
    memcpy(item_->data + 168 + 4, &flags, 4);
    memcpy(item_->data + 168 + 8, &time, 8);
    return item_;
  }

 private:
  CacheItem* item_;
  std::vector<char> record_;
};

WYDTIMESTAMP At(uint64_t ms) {
  return {static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000)};
}

struct Event {
  WYDTIMESTAMP time;
  uint32_t theme, flags;
};

// Pairs of a request and its response 500 ms later, pairs spacing ms apart,
// in time order.
std::vector<Event> MakeStream(size_t records, uint64_t spacing, uint32_t firstTheme) {
  const uint64_t start = 1000000000;
  struct Timed {
    uint64_t ms;
    uint32_t theme, flags;
  };
  std::vector<Timed> timed;
  for (size_t k = 0; k < records / 2; ++k) {
    const uint64_t at = start + k * spacing;
    timed.push_back({at, firstTheme + static_cast<uint32_t>(k), 1});
    timed.push_back({at + 500, firstTheme + static_cast<uint32_t>(k), 2});
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& a, const Timed& b) { return a.ms < b.ms; });
  std::vector<Event> events;
  for (const Timed& t : timed) events.push_back({At(t.ms), t.theme, t.flags});
  return events;
}

struct Figure {
  double recordsPerSecond;
  double pending;  // average pending requests seen after a record
  double holdUs;   // the element lock's average hold, in the timed run
};

// The cost of one clock reading, which each timed hold contains once.
double ClockReadUs() {
  constexpr int kReads = 1000000;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kReads - 1; ++i) (void)Clock::now();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kReads;
}

Figure RunIntake(AnchorRef* ref, size_t records, uint64_t spacing) {
  std::vector<double> rates;
  double pending = 0;
  StatBEItem* element = ref->GetSubnode();
  RecordItem item;
  double holdUs = 0;
  for (int run = 0; run <= kRuns; ++run) {
    const bool timed = run == kRuns;
    const std::vector<Event> events =
        MakeStream(records, spacing, static_cast<uint32_t>(run) << 24);
    {
      ElementHold hold(element);
      element->pendingRequests.Clear();
    }
    uint64_t pendingSum = 0;
    holdTiming.held = {};
    holdTiming.holds = 0;
    holdTiming.timing = timed;
    const Clock::time_point start = Clock::now();
    for (const Event& e : events) {
      benchNow = e.time;
      ref->UpdatePerfData(item.Set(e.theme, e.time, e.flags));
      pendingSum += element->pendingRequests.Size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    holdTiming.timing = false;
    if (timed) {
      holdUs = std::chrono::duration<double, std::micro>(holdTiming.held).count() /
               static_cast<double>(std::max<uint64_t>(holdTiming.holds, 1));
      continue;
    }
    rates.push_back(static_cast<double>(events.size()) / seconds);
    pending = static_cast<double>(pendingSum) / static_cast<double>(events.size());
  }
  std::sort(rates.begin(), rates.end());
  return {rates[rates.size() / 2], pending, holdUs};
}

// The data queue's reader rate for 728-byte records, from bench/dataqueue.
double DataQueueRate(size_t records) {
  const std::string command =
      std::string(DATAQUEUE_PATH) + " --throughput " + std::to_string(records);
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return 0;
  char line[512];
  double rate = 0;
  while (fgets(line, sizeof line, output) != nullptr) {
    unsigned size;
    double perSecond;
    if (sscanf(line, "%u (a) records/s, scheduler %lf", &size, &perSecond) == 2 && size == 728)
      rate = perSecond;
  }
  pclose(output);
  return rate;
}

}  // namespace

// The snapshot hook of the program (no snapshot is taken here).
void Print() { GInfo.Print(); }

int main(int argc, char** argv) {
  const size_t records = argc > 1 ? strtoul(argv[1], nullptr, 10) : 400000;
  if (records < 4) {
    fprintf(stderr, "usage: intake [records per run]\n");
    return 2;
  }
  setenv("JOL_HOSTNAME", "examplenode", 1);
  zebLogOk();
  GInfo.setGlobalVariables();
  GInfo.setupUVO();
  zeb_SetSampleFactory(NewElementSample);
  SetElementClock(BenchClock);
  auto elements = std::make_unique<StatBEList>();
  StatBEItem* element = elements->AddSubnode("QUOTES", ZEB_BUSINESS_ELEMENT);
  auto* ref = new AnchorRef;
  ref->registration.ElementType = ZEB_BUSINESS_ELEMENT;
  ref->registration.InitDtl.SMCtrl.PerfType = 0x80;
  ref->retaininterval = 86400;
  {
    ElementHold hold(element);
    ref->elementLink.AddToList(&element->anchorList, 0, ref);
  }
  // One interactive TFCCNTS request bound to the element.
  RequestDetail request("ZEB", "TFCCNTS");
  zeb_tfccnts_agent agent(&request, nullptr, nullptr);
  holdTiming.capturing = true;
  element->Lock();
  element->Unlock();
  const double clockUs = ClockReadUs();

  printf("%zu records a run (request and response pairs), median of %d runs\n", records, kRuns);
  const struct {
    const char* name;
    uint64_t spacing;  // ms between pairs
  } levels[] = {{"0", 3000}, {"500", 6}, {"1,000", 1}};
  double atThousand = 0;
  for (const auto& level : levels) {
    const Figure f = RunIntake(ref, records, level.spacing);
    printf("intake, %5s pending (%6.1f on average): %10.0f records/s, %6.3f us a record, "
           "element lock held %6.3f us\n",
           level.name, f.pending, f.recordsPerSecond, 1e6 / f.recordsPerSecond,
           std::max(f.holdUs - clockUs, 0.0));
    atThousand = f.recordsPerSecond;
  }
  const double queue = DataQueueRate(records);
  printf("data queue reader, 728-byte records: %10.0f records/s\n", queue);
  printf("intake at 1,000 pending / data queue: %.2f\n", queue > 0 ? atThousand / queue : 0.0);
  SetElementClock(nullptr);
  return 0;
}
