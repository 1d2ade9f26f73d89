// The display walk: a message's branch tree walked path by path, the events
// of each hop paired, the routes of its workflow blocks that no event has
// reached filled in, one display item kept per hop, and the rows of the
// sample's table built from them; expiry and deletion of shown messages.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "agent/cache_item.h"
#include "agent/global_info.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_error.h"
#include "foundation/dataqueue/zeb_record_trace.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "elements/element_sample.h"
#include "elements/stat_be_item.h"
#include "elements/stat_ref.h"
#include "inflight/inflight_cache.h"
#include "inflight/inflight_detail.h"
#include "inflight/inflight_rows.h"
#include "platform/jol/qnuvo.h"

ZEB_TRACE_UNIT("ZEB.inflight.display")

namespace {

// The closing event types of a hop opened by each event type, as bits.
constexpr uint32_t Bits(std::initializer_list<int> types) {
  uint32_t bits = 0;
  for (int type : types) bits |= 1u << type;
  return bits;
}

constexpr uint32_t ClosingTypes(uint32_t opening) {
  switch (opening) {
    case 4:   // RCVE_DGRAM
    case 22:  // PEEK_DGRAM
      return Bits({1, 23});
    case 5:   // RCVE_REQUEST
    case 19:  // PEEK_REQUEST
      return Bits({2, 3, 14, 18, 23});
    case 10: return Bits({7, 18, 23});   // BRIDGE_RCVE_DGRAM
    case 11: return Bits({8, 18, 23});   // BRIDGE_RCVE_REQUEST
    case 12: return Bits({9, 18, 23});   // BRIDGE_RCVE_REPLY
    case 15: return Bits({16, 18, 23});  // BRIDGE_RCVE_NOTIFY
    case 17: return Bits({2, 3, 7, 8, 9, 14, 16, 18, 23});  // INTERPRET_MESSAGE
    default: return 0;
  }
}

bool ClosesHop(const WYDINFLIGHT_4* opening, const WYDINFLIGHT_4* closing) {
  return closing->ET < 32 && (ClosingTypes(opening->ET) >> closing->ET & 1u) != 0;
}

ZEBINFLIGHT* NextShown(const ZEBINFLIGHT* event) {
  auto* next = static_cast<ZEBINFLIGHT*>(event->link.Next());
  while (next != nullptr && next->Skip()) next = static_cast<ZEBINFLIGHT*>(next->link.Next());
  return next;
}

bool SameComponent(const ZEBINFLIGHT* a, const ZEBINFLIGHT* b) {
  return strncmp(a->Inflight()->C, b->Inflight()->C, WYD_TEXT_SIZE) == 0;
}

void DeleteFrom(ZEBINFLIGHT* event) {
  while (event != nullptr) {
    auto* next = static_cast<ZEBINFLIGHT*>(event->link.Next());
    delete event;
    event = next;
  }
}

}  // namespace

// The state of one path's walk: the current event, the current workflow
// and route, and where the last scan stopped.
struct InflightDataItem::Hop {
  const ZEBINFLIGHT* client;
  ZEBINFLIGHT* cur;
  WorkflowRoute route;
  int matching;
  const ZEBINFLIGHT* scan;
  int done;

  void TakeWorkflow(const ZEBINFLIGHT* event) {
    route.block = event->Workflow();
    route.routes = event->Routes();
    route.index = 0;
  }
  bool HasRoute() const { return route.block != nullptr && route.index < route.routes; }
};

namespace {

// The work of one slice of a sample's walk, in events walked and display
// items staged, after which the walk lets go of the element's lock to build
// the slice's rows. A message is never split: a slice does at most this
// much plus one message (whose events and branches are bounded).
constexpr uint32_t kSliceWork = 512;

// The rows staged by this thread's samples, built at each pause; the
// storage stays for the thread's next sample.
thread_local std::vector<StagedRow> stagedRows;

// Display items made while the lock is let go, for the rebuilds of the next
// slice: the first rebuild of a message does not fault its fresh memory in
// under the lock.
class SpareDetails {
 public:
  ~SpareDetails() {
    for (InflightDetailItem* item : spare_) delete item;
  }
  InflightDetailItem* Take() {
    if (spare_.empty()) return nullptr;
    InflightDetailItem* item = spare_.back();
    spare_.pop_back();
    return item;
  }
  bool Low() const { return spare_.size() < kSliceWork / 2; }
  void TopUp() {
    spare_.reserve(kSliceWork);
    while (spare_.size() < kSliceWork) {
      auto* item = new (std::nothrow) InflightDetailItem;
      if (item == nullptr) return;
      spare_.push_back(item);
    }
  }

 private:
  std::vector<InflightDetailItem*> spare_;
};

thread_local SpareDetails spareDetails;

}  // namespace

void BuildStagedRow(const StagedRow& staged, const InflightRowTarget& target, const InlineServiceInfo* info) {
  if (target.kind == SampleInflight)
    GetInflightRow(staged.values, target, info, staged.newest);
  else if (target.kind == SampleEteCompD)
    GetEteDetailRow(staged.values, target, info, staged.newest);
  else if (target.kind == SampleEteCompS)
    GetEteSummaryRow(staged.values, target, info);
}

InflightDataItem* InflightMessageList::NewestBefore(uint64_t serial) const {
  auto* item = static_cast<InflightDataItem*>(items.Last());
  while (item != nullptr && item->serial >= serial) item = static_cast<InflightDataItem*>(item->link.Prev());
  return item;
}

int InflightMessageList::GetInflightRows(const InflightRowTarget& target, const InlineServiceInfo* info,
                                         SampleBreak& pause) {
  const int held = items.NumItems() > 0 ? 1 : 0;
  std::vector<StagedRow>& staged = stagedRows;
  staged.clear();
  // The thread's storage for the walk is made (its pages touched) before
  // the walk, with the lock let go: room to stage a slice and a message of
  // some size, and spare display items.
  if (held && (staged.capacity() == 0 || spareDetails.Low()) && !pause.Pause([&] {
        staged.resize(2 * kSliceWork);
        staged.clear();
        spareDetails.TopUp();
      }))
    return held;
  auto build = [&] {
    for (const StagedRow& row : staged) BuildStagedRow(row, target, info);
    staged.clear();
    spareDetails.TopUp();
  };
  uint32_t work = 0;
  int newest = 1;
  for (auto* item = static_cast<InflightDataItem*>(items.Last()); item != nullptr; newest = 0) {
    auto* older = static_cast<InflightDataItem*>(item->link.Prev());
    const uint64_t serial = item->serial;
    work += item->GetInflightData(info, target, newest, staged);
    if (target.intervalized && (item->complete || item->expired)) DeleteItem(item);
    item = older;
    if (work < kSliceWork || item == nullptr) continue;
    // Messages may come and go while the lock is let go: the walk goes on
    // with the newest that arrived before the last one walked.
    work = 0;
    if (!pause.Pause(build)) return held;
    item = NewestBefore(serial);
  }
  if (!staged.empty()) pause.Pause(build);
  return held;
}

int InflightMessageList::GetInflightData(StatRef* ref, const InlineServiceInfo* registration,
                                         SampleBreak& pause) {
  InflightRowTarget target;
  target.table = ref->GetSample()->Request();
  target.kind = ref->kind;
  target.intervalized = ref->intervalized;
  target.originnode = ref->GetSubnode()->subnodeName;
  target.directory = GInfo.pZebInit;
  // The rows are built while the lock is let go, when the process may go.
  const InlineServiceInfo info = *registration;
  return GetInflightRows(target, &info, pause);
}

uint32_t InflightDataItem::GetInflightData(const InlineServiceInfo* info, const InflightRowTarget& target,
                                           int newest, std::vector<StagedRow>& staged) {
  WYDTIMESTAMP now;
  GetTime(&now);
  uint32_t work = 0;
  if (shownUpdates != updates || details.NumItems() == 0) {
    // The display items are made anew in the storage of the old ones.
    reuse_ = static_cast<InflightDetailItem*>(details.First());
    complete = 1;
    if (auto* first = static_cast<InflightBranch*>(branches.First())) {
      GenericList display;
      display.SetContainer(this, "Display List");
      int firstPath = 1;
      GetInflightData2(&display, first, info, target, firstPath, &now, 0);
    }
    while (reuse_ != nullptr) {
      auto* next = static_cast<InflightDetailItem*>(reuse_->link.Next());
      delete reuse_;
      reuse_ = next;
    }
    shownUpdates = updates;
    work += eventCount;
  }
  if (target.kind == SampleEteData) return work;

  auto* firstDetail = static_cast<InflightDetailItem*>(details.First());
  WYDTIMESTAMP start = firstDetail != nullptr ? firstDetail->start : TimeZero();
  for (auto* d = firstDetail; d != nullptr; d = static_cast<InflightDetailItem*>(d->link.Next())) {
    d->RecalcElapsedTime(&now);
    if (target.kind == SampleEteCompS && d->rowType != 3 && d->rowType != 13) continue;
    staged.push_back({*d, newest});
    ++work;
  }

  expired = 0;
  if (!complete) {
    uint32_t interval = target.table != nullptr ? uint32_t(target.table->Interval()) : 0;
    uint32_t age = TimeDiffSec(&now, &start);
    uint32_t idle = TimeDiffSec(&now, &lastUpdate);
    if (timeLimit < interval)
      expired = age > interval;
    else
      expired = age > timeLimit && idle > interval;
  }
  return work;
}

int InflightDataItem::GetInflightData2(GenericList* display, InflightBranch* branch, const InlineServiceInfo* info,
                                       const InflightRowTarget& target, int& firstPath, const WYDTIMESTAMP* now,
                                       uint32_t depth) {
  ZEB_FLOW("Branch's Tag = %s", branch->name);
  ZEBINFLIGHT* firstCopy = nullptr;
  for (auto* event = static_cast<ZEBINFLIGHT*>(branch->events.First()); event != nullptr;
       event = static_cast<ZEBINFLIGHT*>(event->link.Next())) {
    auto* copy = new (std::nothrow) ZEBINFLIGHT(event);
    if (copy == nullptr) {
      ZEB_ERROR("InflightDataItem::GetInflightData2", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
      break;
    }
    ZEB_FLOW("Adding to Display list %.132s", event->Inflight()->Tag);
    copy->link.AddToList(display, 1, copy);
    if (firstCopy == nullptr) firstCopy = copy;
  }

  int kept = 0;
  if (branch->subTree.NumItems() > 0) {
    bool forked = false;
    for (auto* sub = static_cast<InflightBranch*>(branch->subTree.First()); sub != nullptr;
         sub = static_cast<InflightBranch*>(sub->link.Next())) {
      ZEBINFLIGHT* fork = firstCopy;
      while (fork != nullptr && !MatchPrefix(sub->name, fork->Inflight()->Tag, WYD_TEXT_SIZE))
        fork = static_cast<ZEBINFLIGHT*>(fork->link.Next());
      forked = fork != nullptr;
      for (auto* e = fork; e != nullptr; e = static_cast<ZEBINFLIGHT*>(e->link.Next())) e->SetSkip();
      kept |= GetInflightData2(display, sub, info, target, firstPath, now, depth + 1);
      for (auto* e = fork; e != nullptr; e = static_cast<ZEBINFLIGHT*>(e->link.Next())) e->ClearSkip();
    }
    if (forked) kept |= GetInflightDataProcessed(display, branch, info, target, firstPath, now, depth);
  } else {
    kept |= GetInflightDataProcessed(display, branch, info, target, firstPath, now, depth);
  }
  DeleteFrom(firstCopy);
  return kept;
}

int InflightDataItem::GetInflightDataProcessed(GenericList* display, InflightBranch* branch,
                                               const InlineServiceInfo* info, const InflightRowTarget& target,
                                               int& firstPath, const WYDTIMESTAMP* now, uint32_t depth) {
  if (GInfo.IsUnitTest("trace inflight")) {
    ZEB_FLOW("Unit Test: %s", "trace inflight");
    ZEB_FLOW("Processing the following data for display");
    for (auto* e = static_cast<ZEBINFLIGHT*>(display->First()); e != nullptr;
         e = static_cast<ZEBINFLIGHT*>(e->link.Next())) {
      if (e->Skip()) continue;
      TraceInflight(e->Inflight());
      if (e->Workflow() != nullptr) TraceWorkflow(e->Workflow(), e->workflowItem->length);
    }
    ZEB_FLOW("Processing beginning...");
  }

  int kept = 0;
  InflightDetailItem work;
  snprintf(work.branch, sizeof work.branch, "%u", number);
  auto* first = static_cast<ZEBINFLIGHT*>(display->First());
  if (first != nullptr) {
    Hop hop{first, nullptr, {}, 0, nullptr, 0};
    if (first->Workflow() != nullptr) hop.TakeWorkflow(first);
    if (first->NotDisplayed()) {
      work.FormatData(first, WorkflowRoute{}, first, nullptr, nullptr, info, firstPath, now, depth, target.kind);
      first->SetDisplayed();
      Keep(&work);
      kept = 1;
    }
    hop.cur = NextShown(first);
    CopyText(work.branch, branch->name, sizeof branch->name);

    while (hop.cur != nullptr || hop.HasRoute()) {
      const char* target_component = hop.HasRoute() ? wydWorkflowRoute(hop.route.block, hop.route.index)->SCRTC
                                                     : nullptr;
      ZEBINFLIGHT* scan = hop.cur;
      while (scan != nullptr && scan->Workflow() == nullptr &&
             (target_component == nullptr || strncmp(scan->Inflight()->C, target_component, WYD_TEXT_SIZE) != 0))
        scan = NextShown(scan);
      hop.scan = scan;
      hop.matching = scan != nullptr && target_component != nullptr &&
                     strncmp(scan->Inflight()->C, target_component, WYD_TEXT_SIZE) == 0;
      int newWorkflow = scan != nullptr && scan->Workflow() != nullptr;
      ZEB_FLOW("Matching Workflow Route = %d", hop.matching);
      ZEB_FLOW("New workflow            = %d", newWorkflow);

      if (hop.cur != nullptr && (hop.matching || newWorkflow || hop.route.block == nullptr ||
                                 hop.route.routes == 0 || int64_t{hop.route.index} >= int64_t{hop.route.routes} - 1)) {
        ZEB_FLOW("Formatting dynamic inflight items");
        hop.done = 0;
        while (!hop.done) kept |= FormatHop(&work, hop, info, target, firstPath, now, depth);
      } else {
        complete = 0;
        ZEB_FLOW("Formatting workflow route only, Index = %X", hop.route.index);
        work.FormatData(first, hop.route, nullptr, nullptr, hop.cur, info, firstPath, now, depth, target.kind);
        ++hop.route.index;
        if (hop.cur == nullptr || hop.cur->NotDisplayed()) {
          Keep(&work);
          kept = 1;
        }
      }
    }
  }
  firstPath = 0;
  return kept;
}

int InflightDataItem::FormatHop(InflightDetailItem* work, Hop& hop, const InlineServiceInfo* info,
                                const InflightRowTarget& target, int firstPath, const WYDTIMESTAMP* now,
                                uint32_t depth) {
  ZEBINFLIGHT* cur = hop.cur;
  ZEBINFLIGHT* next = NextShown(cur);
  bool copied = false;
  bool show;
  if (next != nullptr && SameComponent(cur, next) && ClosesHop(cur->Inflight(), next->Inflight())) {
    ZEBINFLIGHT* after = NextShown(next);
    work->FormatData(hop.client, WorkflowRoute{}, cur, next, after, info, firstPath, now, depth, target.kind);
    if (hop.scan == cur || hop.scan == next) hop.done = 1;
    cur = next;
    show = next->NotDisplayed();
    next->SetDisplayed();
  } else {
    if (!FieldIs(cur->Inflight()->C, ZEB_CLIENT_COMPONENT)) complete = 0;
    work->FormatData(hop.client, WorkflowRoute{}, cur, nullptr, next, info, firstPath, now, depth, target.kind);
    if (hop.scan == cur) hop.done = 1;
    show = cur->NotDisplayed();
    cur->SetDisplayed();
  }
  if (show || target.kind == SampleEteData) {
    Keep(work);
    copied = true;
  }
  if (cur->Workflow() != nullptr)
    hop.TakeWorkflow(cur);
  else if (hop.done && hop.matching)
    ++hop.route.index;
  hop.cur = NextShown(cur);
  if (hop.cur == nullptr) hop.done = 1;
  return copied ? 1 : 0;
}

void InflightDataItem::Keep(const InflightDetailItem* work) {
  if (reuse_ != nullptr) {
    reuse_->Take(*work);
    reuse_ = static_cast<InflightDetailItem*>(reuse_->link.Next());
    return;
  }
  InflightDetailItem* row = spareDetails.Take();
  if (row != nullptr)
    row->Take(*work);
  else
    row = new (std::nothrow) InflightDetailItem(work);
  if (row == nullptr) {
    ZEB_ERROR("InflightDataItem::FormatData", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
    return;
  }
  row->link.AddToList(&details, 1, row);
}
