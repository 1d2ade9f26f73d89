// A managed element: its names and their comparisons, its framework
// registration and performance timer, its item lock and its shutdown walk.
#include "elements/stat_be_item.h"

#include <cstdio>
#include <cstring>

#include "agent/global_info.h"
#include "agent/trace_control.h"
#include "agent/uvo_anchor.h"
#include "elements/anchor_ref.h"
#include "elements/data_performance.h"
#include "elements/ils_process.h"
#include "elements/lock_order.h"
#include "elements/performance_timer.h"
#include "elements/split_network.h"
#include "elements/stat_ref.h"
#include "elements/zeb_init.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_thread_pool.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/uvo_identity.h"
#include "platform/jol/uvo_log.h"
#include "platform/jol/uvo_subnode.h"
#include "tables/zeb_row_rules.h"

ZEB_TRACE_UNIT("ZEB.elements.item")

namespace {

// The framework affinity of a client's subnode, and of every other's.
constexpr char kClientAffinity[] = "0000000000000000200000000000000000000000000";
constexpr char kServerAffinity[] = "0000000000000000400000000000000000000000000";
constexpr char kProduct[] = "EB";

// Runs register (or deregister) and sends it, under the "Registration" mutex.
template <class Call>
void WithRegistration(Call call) {
  // Without a registration mutex the call and its send still run, just unserialized.
  if (GInfo.pRegistration == nullptr) {
    call();
    UVO_Subnode_SendRequest();
    return;
  }
  // One hold covers both the call and the send, so no other element's registration that takes this
  // mutex can come between the two.
  RankedHold<ZebMutex> hold(*GInfo.pRegistration, LockRank::Registration);
  call();
  UVO_Subnode_SendRequest();
}

}  // namespace

StatBEItem::StatBEItem(const char* elementName, uint32_t type, uint32_t number)
    : elementType(type), instance(number) {
  // The precision cuts the name at 132 characters, which leaves room for the NUL in the 136-byte
  // field.
  snprintf(name, sizeof name, "%.*s", static_cast<int>(ZEB_ELEMENT_NAME_MAX), elementName);
  const char* host = UVO_GetHostname();
  // The prefix comes first because the subnode name is built from it. Its width depends on the
  // host name, so MatchSubnodeString must derive its prefix with the same host to be comparable.
  SubnodePrefix(name, SubnodePrefixWidth(host), prefix_);
  FormatSubnodeName(subnodeName, prefix_, instance, host);
  anchorList.SetContainer(this, "StatBEItem Anchor List");
  sampleList.SetContainer(this, "StatBEItem Sample List");
  processList.SetContainer(this, "StatBEItem Process List");
  itemLock.Init("Item");
}

// Each loop takes First() anew and therefore relies on the deletion or removal taking that node
// off its list. Samples are only unlinked, not deleted, because they belong to their requests. The
// lock is released before the total and the timer go, so no other thread may still be using the
// element by then.
StatBEItem::~StatBEItem() {
  Lock();
  while (auto* ref = static_cast<AnchorRef*>(anchorList.First())) delete ref;
  while (auto* process = static_cast<ILSProcess*>(processList.First())) delete process;
  // A sample still bound keeps its StatRef, now without element.
  while (auto* statRef = static_cast<StatRef*>(sampleList.First()))
    statRef->elementLink.RemoveFromList();
  Unlock();
  delete elementTotal;
  DeletePerformanceTimer(perfTimer);
  ZebInit::ReadStartClean(subsystem, subsystemId);
}

// Both names are padded to the full 132 characters without a terminator, hence memcmp over a fixed
// width: "ABC" and "ABC  " become the same bytes.
int StatBEItem::Match(const char* other) const {
  char mine[ZEB_ELEMENT_NAME_MAX];
  char theirs[ZEB_ELEMENT_NAME_MAX];
  CopyAndPad(mine, name, sizeof mine, sizeof mine);
  CopyAndPad(theirs, other, sizeof theirs, sizeof theirs);
  return memcmp(mine, theirs, sizeof mine) == 0;
}

// The bound lets text be a field filled to its full width without a NUL.
int StatBEItem::MatchSubnode(const char* text) const {
  return strncmp(subnodeName, text, ZEB_SUBNODE_NAME_MAX) == 0;
}

// Different element names that shorten to the same prefix match here; the instance number is what
// the subnode name adds to the prefix and host.
int StatBEItem::MatchSubnodeString(const char* other) const {
  char theirs[ZEB_SUBNODE_NAME_MAX + 1];
  SubnodePrefix(other, SubnodePrefixWidth(UVO_GetHostname()), theirs);
  return strcmp(prefix_, theirs) == 0;
}

// The list is kept newest first, so First() is the newest process, and older ones are not
// consulted. With the input queue "Q1@H@S@tib", both the whole text and "Q1" match. An element
// without any AnchorRef matches nothing.
int StatBEItem::MatchQueue(const char* queue) const {
  const auto* newest = static_cast<const AnchorRef*>(anchorList.First());
  if (newest == nullptr) return 0;
  const char* network = newest->registration.InitDtl.InputQueueName;
  char text[sizeof newest->registration.InitDtl.InputQueueName + 1];
  UVO_CopyUnpad(text, network, sizeof newest->registration.InitDtl.InputQueueName);
  if (strcmp(text, queue) == 0) return 1;
  char low[sizeof text - 1];
  long transport;
  // Null fields of width 0 leave out high and subnet. The low part comes back blank-padded without
  // a NUL, so it is unpadded into text, which is free for reuse after the first comparison.
  SplitNetwork(network, nullptr, 0, low, sizeof low, nullptr, 0, transport);
  UVO_CopyUnpad(text, low, sizeof low);
  return strcmp(text, queue) == 0;
}

int StatBEItem::Online(uint32_t type, uint32_t perfInterval) {
  ZEB_ENTRY("StatBEItem::Online");
  // The caller must have counted the new process already: the first connection makes the count 1
  // and registers the subnode, while a second makes it 2 and skips this.
  if (connected == 1) {
    const char* affinity = type == ZEB_CLIENT ? kClientAffinity : kServerAffinity;
    WithRegistration(
        [&] { UVO_Subnode_Register(subnodeName, affinity, kProduct, ZEB_VERSION); });
    online = 1;
  }
  // The timer is left running when the interval is the same, so another connection does not
  // restart the current interval. The null test lets an element without a timer get one even
  // though currentInterval is unchanged.
  if (perfTimer != nullptr && currentInterval == perfInterval) return 1;
  currentInterval = perfInterval;
  if (perfInterval != 0) CreatePerformanceTimer(perfTimer, perfInterval, this);
  return 1;
}

int StatBEItem::Offline() {
  ZEB_ENTRY("StatBEItem::Offline");
  // The departing AnchorRef must still be on the list when this is called: one item means it is
  // the last. With two, another process is still known and the subnode stays registered.
  if (anchorList.NumItems() != 1) return 1;
  online = 0;
  WithRegistration([this] { UVO_Subnode_Deregister(subnodeName); });
  DeletePerformanceTimer(perfTimer);
  delete elementTotal;
  // The destructor deletes elementTotal too and Print tests it, so the pointer must not be left
  // dangling.
  elementTotal = nullptr;
  return 1;
}

int StatBEItem::Lock() {
  // The rank is noted before the wait for the mutex and given back only after the mutex is
  // released, so the noted span encloses the whole time the lock is held. Unlock mirrors this
  // order.
  LockTaking(LockRank::Item);
  itemLock.Lock();
  return 1;
}

int StatBEItem::Unlock() {
  itemLock.Unlock();
  LockReleased(LockRank::Item);
  return 1;
}

// Takes the item lock itself, so the caller must not hold it. References without an anchor are
// ended processes and are stepped over; the walk finishes when it passes the whole list without
// meeting an anchor. This relies on an ended router no longer leaving its anchor on a reference,
// or the same one would be picked again.
void StatBEItem::Terminate() {
  ZEB_ENTRY("StatBEItem::Terminate");
  Lock();
  auto* ref = static_cast<AnchorRef*>(anchorList.First());
  while (ref != nullptr) {
    UvoAnchor* anchor = ref->GetAnchor();
    if (anchor == nullptr) {
      ref = static_cast<AnchorRef*>(ref->elementLink.Next());
      continue;
    }
    zebThreadHandle router;
    anchor->Terminate(router);
    // The lock is given up for the wait because work on the element's connections, such as
    // Offline, needs it, and a router waiting for it could not end. Only the local thread handle
    // is used until the lock is back.
    Unlock();
    SThreadImpl::WaitThread(router);
    Lock();
    // The list may have changed while unlocked and ref may be gone, so the walk starts over from
    // the first entry instead of going on from ref.
    ref = static_cast<AnchorRef*>(anchorList.First());
  }
  Unlock();
}

// The sum is signed and 64 bits wide so that a negative result can be seen and made 0. Cast
// directly, -1 would become 4294967295, and the keep-minimum check would take the element to have
// processes enough.
uint32_t StatBEItem::Potential() const {
  const int64_t potential =
      zeb_PotentialProcesses({started, terminateWhenConnected, connected, terminating, restartPending});
  return potential < 0 ? 0 : static_cast<uint32_t>(potential);
}

int StatBEItem::UpdateEteControlData(const TraceControl* control) {
  for (auto* ref = static_cast<AnchorRef*>(anchorList.First()); ref != nullptr;
       ref = static_cast<AnchorRef*>(ref->elementLink.Next()))
    if (UvoAnchor* anchor = ref->GetAnchor()) anchor->UpdateEteControls(control);
  return 1;
}

int StatBEItem::UpdateInflightControlData(const TraceControl* control) {
  for (auto* ref = static_cast<AnchorRef*>(anchorList.First()); ref != nullptr;
       ref = static_cast<AnchorRef*>(ref->elementLink.Next()))
    if (UvoAnchor* anchor = ref->GetAnchor()) anchor->UpdateInflightControls(control);
  return 1;
}

// Without a directory the cached values stay as they are, at first cost 100 and availability 1.
// The modification counts and read times are handed over with the values so that each read can be
// judged against the last one.
void StatBEItem::RefreshDirectoryValues() {
  ZebInit* directory = GInfo.pZebInit;
  if (directory == nullptr) return;
  directory->ReadDynamic(name, elementType, cost, availability, dynamicModCount, &dynamicReadTime);
  directory->ReadStart(name, elementType, startRecord, minInstances, maxInstances, autoStart,
                       program, parameters, environmentStyle, subsystem, subsystemId,
                       startModCount, &startReadTime);
}

// Walks the three lists without locking, so the caller must hold the item lock.
void StatBEItem::Print() const {
  ZEB_FLOW("Element = %s, ElementType = %u, Subnode = %s", name, elementType, subnodeName);
  ZEB_FLOW("Start group = %s, timer = %p, current interval = %u", startGroup,
           static_cast<const void*>(perfTimer), currentInterval);
  ZEB_FLOW("connected = %u, started = %u, terminating = %u, terminate when connected = %u, "
           "restart pending = %u, online = %u",
           connected, started, terminating, terminateWhenConnected, restartPending, online);
  ZEB_FLOW("maximum service time = %u", maxServiceTime);
  pendingRequests.Print();
  if (elementTotal != nullptr) elementTotal->Print();
  for (auto* p = static_cast<const ILSProcess*>(processList.First()); p != nullptr;
       p = static_cast<const ILSProcess*>(p->link.Next()))
    p->Print();
  for (auto* s = static_cast<const StatRef*>(sampleList.First()); s != nullptr;
       s = static_cast<const StatRef*>(s->elementLink.Next()))
    s->Print();
  for (auto* r = static_cast<const AnchorRef*>(anchorList.First()); r != nullptr;
       r = static_cast<const AnchorRef*>(r->elementLink.Next()))
    r->Print();
}
