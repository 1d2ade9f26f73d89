// The router and cache thread of a platform subsystem entry, and the table of
// the records that a subsystem sends.
#include "agent/subsystem_router.h"

#include <cstring>
#include <new>

#include "agent/cache_item.h"
#include "agent/element_control.h"
#include "agent/entry_router.h"
#include "agent/global_info.h"
#include "agent/process_exit.h"
#include "agent/uvo_subsystem_anchor.h"
#include "agent/zeb_subsystem_commands.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/base/zeb_trace.h"

// Serves one subsystem entry with a pair of threads that share the entry's anchor. The router
// thread creates the anchor, puts it on the subsystem list, starts the cache thread and then
// routes the entry's queue until the entry ends. The cache thread takes batches from the anchor's
// handoff and matches each record against a table of types, whose functions call the element
// control. Teardown has a fixed order: the cache thread ends, the anchor leaves the list, and only
// then is it cleaned and deleted.
ZEB_TRACE_UNIT("ZEB.agent.subsystem")

namespace {

// One record type of a subsystem's queue, which has exactly this length.
struct SubsystemRecordRule {
  uint32_t type;
  uint32_t length;
  void (*consume)(ElementControl& elements, const UvoSubsystemAnchor* anchor, const char* data);
};

constexpr SubsystemRecordRule kSubsystemRecords[] = {
    {DataPMStarted, sizeof(ZebHandle),
     [](ElementControl& elements, const UvoSubsystemAnchor* anchor, const char* data) {
       // Copied out because data is a plain byte pointer, which promises no alignment for the
       // type. The copy reads a fixed size, so it relies on the length check made before consume
       // is called.
       ZebHandle handle;
       memcpy(&handle, data, sizeof handle);
       elements.FindProcessByHandle(&handle, anchor->Subsystem(), anchor->SubsystemId());
     }},
    {DataPMStopped, sizeof(ZebId),
     [](ElementControl& elements, const UvoSubsystemAnchor* anchor, const char* data) {
       ZebId id;
       memcpy(&id, data, sizeof id);
       elements.FindProcessById(&id, anchor->Subsystem(), anchor->SubsystemId());
     }},
    {DataPMConnected, sizeof(WYDTIMESTAMP),
     [](ElementControl& elements, const UvoSubsystemAnchor* anchor, const char* data) {
       WYDTIMESTAMP time;
       memcpy(&time, data, sizeof time);
       elements.SubsystemConnected(&time, anchor->Subsystem(), anchor->SubsystemId());
     }},
};

constexpr ZebLossKind kWrongLength = {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
                                      "records dropped: not of their type's length"};
constexpr ZebLossKind kForeignType = {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
                                      "records dropped: of a type that no subsystem sends"};

// Ends the entry's router; a failure of the area itself ends the agent.
void* EndSubsystemRouter(uint32_t index, uint32_t result, uint32_t flush, uint32_t clean) {
  // ZEBRC_FAILED_TERMINATED is the ordinary end, but only with both other codes zero. With flush 3
  // and clean 0 the end is traced as improper and the agent goes on; with clean 3 the agent ends
  // too, whatever result says.
  if (result == ZEBRC_FAILED_TERMINATED && flush == 0 && clean == 0) {
    ZEB_FLOW("SubsystemRouter thread %d terminating\n", static_cast<int>(index));
    return nullptr;
  }
  if (result == ZEBRC_FAILED_TERMINATED)
    ZEB_FLOW("SubsystemRouter thread %d failed to terminate properly, %d %d\n",
             static_cast<int>(index), static_cast<int>(flush), static_cast<int>(clean));
  else
    ZEB_FLOW("SubsystemRouter thread %d, failed with reason %d\n", static_cast<int>(index),
             static_cast<int>(result));
  if (clean != 0) EndAgentProcess();
  return nullptr;
}

}  // namespace

void DispatchSubsystemRecord(const UvoSubsystemAnchor* anchor, const CacheItem* record) {
  for (const SubsystemRecordRule& rule : kSubsystemRecords) {
    if (rule.type != record->type) continue;
    // A longer record is refused as well as a shorter one, unlike application records, which only
    // have a minimum length.
    if (record->length != rule.length) {
      ZEB_FLOW("Record of type %u with %u bytes dropped", record->type, record->length);
      zebLost(ZEB_HERE, kWrongLength, anchor->Who(), 1);
      return;
    }
    rule.consume(*InstalledElementControl(), anchor, record->data);
    return;
  }
  ZEB_FLOW("Record of type %u dropped: no subsystem sends it", record->type);
  zebLost(ZEB_HERE, kForeignType, anchor->Who(), 1);
}

void* SubsystemRouter(void* arg) {
  // Declared first so that it is destroyed last, on the early return too: TerminateSubsystems
  // waits for this count to reach zero, and by then the anchor has been deleted.
  SubsystemRouterRun run;
  auto* indexArg = static_cast<uint32_t*>(arg);
  const uint32_t index = *indexArg;
  delete indexArg;
  ZEB_ENTRY("SubsystemRouter");

  UvoSubsystemAnchor* anchor;
  {
    LockedList* list = GInfo.pSubsystemList;
    // Held until the anchor has joined, because TerminateSubsystems sets its terminating flag
    // under the same lock. Shutdown therefore either finds the anchor in the list, or the anchor
    // sees the flag while joining and is terminated there.
    list->Lock();
    anchor = new (std::nothrow) UvoSubsystemAnchor(index);
    if (anchor != nullptr && anchor->Valid()) JoinSubsystemList(anchor);
    list->Unlock();
  }
  if (!AnchorServes(ZEB_HERE, anchor, index, "SubsystemRouter")) return nullptr;

  uint32_t result = 0;
  if (ZEB_START_THREAD(anchor->companion, SubsystemCache, anchor) != ZEB_THREAD_OK) {
    // Without a cache thread nobody would take the records: end the entry.
    ZEB_ERROR("SubsystemRouter", ZEBRC_FAILED_THREAD, 0, ZEB_SEVERITY_ERROR);
    result = ZEBRC_FAILED_THREAD;
  }
  uint32_t flush = 0;
  result = RouteEntry(anchor->Queue(), anchor->handoff, result, nullptr, &flush);
  // The cache thread uses the anchor's handoff and queue, so it must have ended before the anchor
  // goes.
  SThreadImpl::WaitThread(anchor->companion);
  // Commands find anchors through the list and use them under its lock, so once this returns none
  // can reach the anchor being torn down.
  LeaveSubsystemList(anchor);
  const uint32_t clean = anchor->Clean();
  delete anchor;
  return EndSubsystemRouter(index, result, flush, clean);
}

void* SubsystemCache(void* arg) {
  auto* anchor = static_cast<UvoSubsystemAnchor*>(arg);
  ServeBatches(anchor->handoff, anchor->Queue(),
               [anchor](CacheItem* record) { DispatchSubsystemRecord(anchor, record); });
  return nullptr;
}
