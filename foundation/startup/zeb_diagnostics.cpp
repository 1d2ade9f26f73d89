// The dynamic trace, the snapshot and their threads.
#include "foundation/startup/zeb_diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "foundation/startup/zeb_agent_state.h"
#include "foundation/startup/zeb_program.h"
#include "foundation/base/zeb_trace.h"
#include "foundation/base/zeb_trace_file.h"

ZEB_TRACE_UNIT("ZEB.diagnostics")

int Trace = 0;

namespace {

// Requests not yet acted on: an event keeps one post, a count keeps them all.
std::atomic<int> pendingTraces{0};
std::atomic<int> pendingSnapshots{0};

// The dynamic-trace filter, made on first use; guarded by the Trace mutex.
bool filterMade = false;
TRC1_FilterHandle filter = -1;

// True while the Trace mutex is still held by start-up.
std::atomic<bool> heldSinceStartUp{false};

void SetClass(const char* id, int storeClass) {
  TRC1_SetStoreClass(id, static_cast<unsigned>(strlen(id)), storeClass);
}

void InitStore(const char* kind, const char* id) {
  FILE* file = CreateLog(kind, nullptr);
  TRC1_RegisterStore(id, static_cast<unsigned>(strlen(id)), file != nullptr ? file : stdout,
                     WriteToFile, 0);
}

// Takes a snapshot; the caller holds the Trace mutex.
void SnapshotLocked() {
  if (Trace) {
    SetClass(DTStoreID, 0);
    SetClass(SSStoreID, 256);
    Print();
    SetClass(SSStoreID, 0);
    SetClass(DTStoreID, 256);
  } else {
    SetClass(FepStoreID, 0);
    SetClass(SSStoreID, 256);
    DynamicTrace(1);
    Print();
    DynamicTrace(0);
    SetClass(SSStoreID, 0);
    SetClass(FepStoreID, 256);
  }
}

// One request each; a request that finds the agent ending is dropped, since
// the program's state may be gone.
void ToggleRequested() {
  TraceLock();
  if (!TerminateFlag) DynamicTraceToggle();
  TraceUnlock();
}

void SnapshotRequested() {
  TraceLock();
  if (!TerminateFlag) SnapshotLocked();
  TraceUnlock();
}

void Request(ZebEvent* event, std::atomic<int>& pending) {
  ++pending;
  event->post();
}

void Serve(ZebEvent* event, std::atomic<int>& pending, void (*act)()) {
  for (;;) {
    event->wait();
    if (TerminateFlag) return;
    for (int n = pending.exchange(0); n > 0 && !TerminateFlag; --n) act();
  }
}

}  // namespace

void DynamicTraceInit() { InitStore("DT", DTStoreID); }

void SnapshotInit() { InitStore("SS", SSStoreID); }

void DynamicTrace(int on) {
  if (!filterMade) {
    TRC1_NewFilter(&filter, TRC1_LEVEL_ALL, {FilterID, 3, 0}, 1, 0, nullptr);
    TRC1_SuspendFilter(filter);
    filterMade = true;
  }
  if (on) {
    TRC1_ResumeFilter(filter);
    ZEB_FLOW("Tracing On");
  } else {
    // Traced while the filter is still on, so that the trace shows its end.
    ZEB_FLOW("Tracing Off");
    TRC1_SuspendFilter(filter);
  }
}

void DynamicTraceToggle() {
  Trace = !Trace;
  if (Trace) {
    SetClass(FepStoreID, 0);
    SetClass(DTStoreID, -1);
    DynamicTrace(1);
  } else {
    DynamicTrace(0);
    SetClass(DTStoreID, 0);
    SetClass(FepStoreID, -1);
  }
}

void Snapshot() {
  TraceLock();
  SnapshotLocked();
  TraceUnlock();
}

void TraceLock() { TraceMutex->Lock(); }

void TraceUnlock() {
  heldSinceStartUp = false;
  TraceMutex->Unlock();
}

void HoldTraceForStartUp() {
  TraceLock();
  heldSinceStartUp = true;
}

void ReleaseStartUpTraceHold() {
  if (heldSinceStartUp.exchange(false)) TraceMutex->Unlock();
}

void RequestTrace() { Request(TraceNotify, pendingTraces); }

void RequestSnapshot() { Request(SnapshotNotify, pendingSnapshots); }

void* DynamicTraceHandler(void*) {
  Serve(TraceNotify, pendingTraces, ToggleRequested);
  return nullptr;
}

void* SnapshotHandler(void*) {
  Serve(SnapshotNotify, pendingSnapshots, SnapshotRequested);
  return nullptr;
}
