// The threads of one application entry: the router, which makes the entry's
// anchor, has the agent's QueueReader read the entry's data queue (it hands
// batches over and dispatches a few records itself while the cache thread
// idles) and ends the entry; the cache thread, which dispatches the
// batches; and AddBE and RemoveBE, which link the process to its element
// before the first record and unlink it after the last.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "agent/cache_item.h"
#include "agent/entry_router.h"
#include "agent/process_exit.h"
#include "agent/queue_reader.h"
#include "agent/record_dispatch.h"
#include "agent/uvo_anchor.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/exf1.h"

ZEB_TRACE_UNIT("ZEB.agent.router")

namespace {

// Every running router and the anchors of those that serve an entry, so that
// shutdown can end them all, linked to an element or not.
struct Routers {
  std::mutex mutex;
  std::vector<UvoAnchor*> serving;
  bool terminating = false;
  RouterCount count;
};

Routers& RunningRouters() {
  static Routers* routers = new Routers;  // routers may outlive static destruction
  return *routers;
}

// Ends a router's count when the router ends.
class RouterRun {
 public:
  RouterRun() = default;
  ~RouterRun() { RunningRouters().count.Ended(); }
  RouterRun(const RouterRun&) = delete;
  RouterRun& operator=(const RouterRun&) = delete;
};

// An anchor that serves its entry; ended at once when shutdown has begun.
void StartServing(UvoAnchor* anchor) {
  Routers& r = RunningRouters();
  std::lock_guard<std::mutex> hold(r.mutex);
  r.serving.push_back(anchor);
  zebThreadHandle router;
  if (r.terminating) anchor->Terminate(router);
}

void StopServing(UvoAnchor* anchor) {
  Routers& r = RunningRouters();
  std::lock_guard<std::mutex> hold(r.mutex);
  r.serving.erase(std::find(r.serving.begin(), r.serving.end(), anchor));
}

// Ends the entry after a failure of its own: the router's work is over, the
// agent goes on. A failure of the area itself ends the agent.
void* EndRouter(uint32_t index, uint32_t result, uint32_t flush, uint32_t clean) {
  if (result == ZEBRC_FAILED_TERMINATED && flush == 0 && clean == 0) {
    ZEB_FLOW("Router thread %d terminating\n", static_cast<int>(index));
    return nullptr;
  }
  if (result == ZEBRC_FAILED_TERMINATED)
    ZEB_FLOW("Router thread %d failed to terminate properly, %d, %d\n", static_cast<int>(index),
             static_cast<int>(flush), static_cast<int>(clean));
  else
    ZEB_FLOW("Router thread %d, failed with reason %d\n", static_cast<int>(index),
             static_cast<int>(result));
  if (clean != 0) EndAgentProcess();
  return nullptr;
}

// A fault that reached a dispatch's frame ends the agent, whichever thread
// dispatched.
void EndOnFault(int fault) {
  if (fault == 0) return;
  ZEB_FLOW("Cache Thread failed, error = %d", fault);
  EndAgentProcess();
}

// The router of an application entry: makes the entry's anchor, has the
// QueueReader serve the entry, and ends it. arg: the new uint32_t that
// RouterCount::Start made.
void* Router(void* arg) {
  RouterRun run;
  auto* indexArg = static_cast<uint32_t*>(arg);
  const uint32_t index = *indexArg;
  delete indexArg;
  ZEB_ENTRY("Router");

  auto* anchor = new (std::nothrow) UvoAnchor(index);
  if (!AnchorServes(ZEB_HERE, anchor, index, "Router")) return nullptr;

  StartServing(anchor);
  SThreadImpl::WaitThread(anchor->companion);  // AddBE
  uint32_t result = 0;
  if (ZEB_START_THREAD(anchor->companion, Cache, anchor) != ZEB_THREAD_OK) {
    // Without a cache thread nobody would take the records: end the entry.
    ZEB_ERROR("Router", ZEBRC_FAILED_THREAD, 0, ZEB_SEVERITY_ERROR);
    result = ZEBRC_FAILED_THREAD;
  }
  // The agent's QueueReader reads the entry's queue until the entry ends;
  // its end is this thread's.
  EntryQueue& queue = anchor->Queue();
  QueueReader::Served served(queue, anchor->handoff, [anchor](CacheItem* record) {
    EndOnFault(EXF1_Thread([&] { DispatchRecord(anchor, record); }));
  });
  if (result == 0) result = queue.SharedReader()->Serve(served);
  const uint32_t flush =
      EndEntry(queue, anchor->handoff, result, "Application Terminated, flushing data queue");
  SThreadImpl::WaitThread(anchor->companion);  // Cache
  const uint32_t clean = anchor->Clean();
  StopServing(anchor);
  delete anchor;
  return EndRouter(index, result, flush, clean);
}

}  // namespace

uint32_t StartRouter(uint32_t index) { return RunningRouters().count.Start(Router, "Router", index); }

void TerminateRouters() {
  Routers& r = RunningRouters();
  {
    std::lock_guard<std::mutex> hold(r.mutex);
    r.terminating = true;
    for (UvoAnchor* anchor : r.serving) {
      zebThreadHandle router;
      anchor->Terminate(router);
    }
  }
  // Routers that start serving from now on end at once (StartServing).
  r.count.WaitForNone();
  std::lock_guard<std::mutex> hold(r.mutex);
  r.terminating = false;
}

void* AddBE(void* arg) {
  auto* anchor = static_cast<UvoAnchor*>(arg);
  anchor->pRef->Active(anchor);
  return nullptr;
}

void* RemoveBE(void* arg) {
  auto* anchor = static_cast<UvoAnchor*>(arg);
  ProcessLink* link = anchor->pRef;
  if (link == nullptr) return nullptr;
  const int drop = link->Inactive();
  // Records of other client processes may still be on their way to it.
  anchor->WaitUnpinned();
  // Either way the anchor no longer owns it: a kept link is its element's,
  // which may delete it at any time.
  link->Release(drop);
  anchor->pRef = nullptr;
  return nullptr;
}

void* Cache(void* arg) {
  auto* anchor = static_cast<UvoAnchor*>(arg);
  EndOnFault(EXF1_Thread([anchor] {
    ServeBatches(anchor->handoff, anchor->Queue(),
                 [anchor](CacheItem* record) { DispatchRecord(anchor, record); });
  }));
  return nullptr;
}
