// The in-flight cache: events, branches, messages and lists, with the
// early parking of events whose message has no item yet.
#include "inflight/inflight_cache.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/cache_item.h"
#include "elements/anchor_ref.h"
#include "foundation/base/zeb_error.h"
#include "foundation/dataqueue/zeb_record_trace.h"
#include "foundation/base/zeb_theme.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/extra_inflight.h"
#include "inflight/inflight_detail.h"
#include "platform/settings/settings.h"

// Keeps in-flight events in a tree: a message list holds items, an item holds branches, and a
// branch holds subbranches and ordered events. An update finds its item through a hash index, its
// branch by the tag, and its place in the branch by hop and index. In an in-flight list, an event
// that may not start an item is parked and replayed once the item exists. Events share the
// reference-counted records instead of copying them, and each list element unlinks itself when
// deleted.
ZEB_TRACE_UNIT("ZEB.inflight.cache")

namespace {

void ReportAllocation(const char* function) {
  ZEB_ERROR(function, ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
}

// Adds a reference on a holder that lists may already share.
void Share(CacheItem* item) {
  if (item != nullptr) IncrementUsers(item);
}

template <class T>
T* FirstOf(const GenericList& list) {
  return static_cast<T*>(list.First());
}

}  // namespace

uint32_t InflightEventLimit() {
  // Read once, at the first call; a later change of the setting does not reach the running
  // process.
  static const auto limit = static_cast<uint32_t>(SettingNumber("ZEBAPMSGEVENTS"));
  return limit;
}

uint32_t InflightBranchLimit() {
  static const auto limit = static_cast<uint32_t>(SettingNumber("ZEBAPMSGBRANCHES"));
  return limit;
}

// The routes that may be read: the record's own count, cut to the whole routes that fit behind the
// fixed part. A count of 5 with data for 3 gives 3, so a reader never runs past the data. A
// missing or short record gives 0.
uint32_t WorkflowRoutes(const CacheItem* workflow) {
  if (workflow == nullptr || workflow->data == nullptr || workflow->length < sizeof(WYDWFLOW_5)) return 0;
  uint32_t covered = uint32_t((workflow->length - sizeof(WYDWFLOW_5)) / sizeof(WYDWROUTE_4));
  uint32_t count = reinterpret_cast<const WYDWFLOW_5*>(workflow->data)->SCN;
  return count < covered ? count : covered;
}

// ZEBINFLIGHT

ZEBINFLIGHT::ZEBINFLIGHT(CacheItem* workflow, CacheItem* inflight, ExtraInflight* context)
    : extra(context), inflightItem(inflight), workflowItem(workflow) {
  // The event takes a reference of its own on each holder, and the destructor gives it back. The
  // workflow may be null; the event record and the context are used without a check later on.
  Share(inflightItem);
  IncrementUsers(extra);
  Share(workflowItem);
}

// Shares the holders of other and takes over skip. The link is not copied, so the new event is not
// in the list of other.
ZEBINFLIGHT::ZEBINFLIGHT(const ZEBINFLIGHT* other)
    : extra(other->extra), inflightItem(other->inflightItem), skip(other->skip), workflowItem(other->workflowItem) {
  Share(inflightItem);
  IncrementUsers(extra);
  Share(workflowItem);
}

ZEBINFLIGHT::~ZEBINFLIGHT() {
  DecrementUsers(inflightItem);
  DecrementUsers(extra);
  if (workflowItem != nullptr) DecrementUsers(workflowItem);
  // The loops that empty a list by deleting its first element until none is left depend on this;
  // without it they would meet the deleted element again.
  if (link.List() != nullptr) link.RemoveFromList();
}

const WYDINFLIGHT_4* ZEBINFLIGHT::Inflight() const {
  return reinterpret_cast<const WYDINFLIGHT_4*>(inflightItem->data);
}

const WYDWFLOW_5* ZEBINFLIGHT::Workflow() const {
  return workflowItem != nullptr && workflowItem->length >= sizeof(WYDWFLOW_5)
             ? reinterpret_cast<const WYDWFLOW_5*>(workflowItem->data)
             : nullptr;
}

uint32_t ZEBINFLIGHT::Routes() const { return WorkflowRoutes(workflowItem); }

void ZEBINFLIGHT::Print() const {
  if (!ZEB_DUMPING()) return;
  ZEB_FLOW("ZEBINFLIGHT = %p", static_cast<const void*>(this));
  extra->Print();
  TraceInflight(Inflight());
  inflightItem->Print();
}

// InflightBranch

InflightBranch::InflightBranch(const char* branchName) {
  // The precision bounds the reading as well as the copy, so a longer name is cut to ZEB_TAG_SIZE
  // - 1 characters.
  snprintf(name, sizeof name, "%.*s", int(ZEB_TAG_SIZE - 1), branchName);
  events.SetContainer(this, "Inflight List");
  subTree.SetContainer(this, "SubTree List");
}

// Frees everything below the branch; each subbranch runs this destructor in turn, so the depth of
// the tree is the depth of the recursion.
InflightBranch::~InflightBranch() {
  while (auto* event = FirstOf<ZEBINFLIGHT>(events)) delete event;
  while (auto* branch = FirstOf<InflightBranch>(subTree)) delete branch;
  if (workflowItem != nullptr) DecrementUsers(workflowItem);
  if (link.List() != nullptr) link.RemoveFromList();
}

void InflightBranch::UpdateWorkflowData(CacheItem* workflow) {
  // The first workflow stays for the life of the branch. A later one is ignored, and no reference
  // is taken on it.
  if (workflowItem != nullptr) return;
  IncrementUsers(workflow);
  workflowItem = workflow;
  if (ZEB_DUMPING()) TraceWorkflow(Workflow(), workflow->length);
}

const WYDWFLOW_5* InflightBranch::Workflow() const {
  return workflowItem != nullptr && workflowItem->length >= sizeof(WYDWFLOW_5)
             ? reinterpret_cast<const WYDWFLOW_5*>(workflowItem->data)
             : nullptr;
}

// Stores an event so that the list stays sorted by hop, then by index, with one event for each
// pair. With (1,1), (1,3) and (2,1) present, (1,2) goes in front of (1,3), and a second (1,3)
// replaces the first. Returns 1 when stored and 0 when dropped. eventCount is the total of the
// whole message, shared by its branches.
int InflightBranch::UpdateInflightData(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra,
                                       uint32_t& eventCount) {
  const auto* record = reinterpret_cast<const WYDINFLIGHT_4*>(inflight->data);
  uint32_t hop = GetSuffix(record->Tag, sizeof record->Tag);
  uint32_t index = EventIndex(record);

  // Where the event goes: in front of the first event of a higher (hop,
  // index), or in the place of the one of equal (hop, index).
  ZEBINFLIGHT* cur = FirstOf<ZEBINFLIGHT>(events);
  bool replaces = false;
  for (; cur != nullptr; cur = static_cast<ZEBINFLIGHT*>(cur->link.Next())) {
    const WYDINFLIGHT_4* other = cur->Inflight();
    uint32_t otherHop = GetSuffix(other->Tag, sizeof other->Tag);
    uint32_t otherIndex = EventIndex(other);
    if (hop < otherHop || (hop == otherHop && index < otherIndex)) break;
    if (hop == otherHop && index == otherIndex) {
      replaces = true;
      break;
    }
  }
  // A replacement passes even at the limit, because it leaves the count as it is.
  if (!replaces && eventCount >= InflightEventLimit()) {
    ZEB_FLOW("Event limit %u of the message reached, event dropped", InflightEventLimit());
    return 0;
  }
  auto* event = new (std::nothrow) ZEBINFLIGHT(workflow, inflight, extra);
  if (event == nullptr) {
    ReportAllocation("InflightBranch::UpdateInflightData");
    return 0;
  }
  // No event of an equal or higher pair was found, so the new one goes to the end and has no
  // successor to look at.
  if (cur == nullptr) {
    event->link.AddToList(&events, 1, event);
    ++eventCount;
    return 1;
  }
  event->link.InsertInList(&cur->link, 1, event);
  if (replaces) {
    // Read before the delete, since the link goes with cur. The new event is already in the list
    // at this point, so it keeps the old one's place.
    ZEBINFLIGHT* behind = static_cast<ZEBINFLIGHT*>(cur->link.Next());
    delete cur;
    cur = behind;
  } else {
    ++eventCount;
  }
  // cur is now the event right behind the new one, or null when the replaced event was the last.
  if (cur != nullptr) event->extra->PullReceivedBack(cur->extra->Received());
  return 1;
}

void InflightBranch::Print() const {
  if (!ZEB_DUMPING()) return;
  ZEB_FLOW("InflightBranch = %p", static_cast<const void*>(this));
  ZEB_FLOW("Branch = %s", name);
  ZEB_FLOW("List = %s", subTree.Name());
  ZEB_FLOW("NumItems = %d", int(subTree.NumItems()));
  for (auto* branch = FirstOf<InflightBranch>(subTree); branch != nullptr;
       branch = static_cast<InflightBranch*>(branch->link.Next()))
    branch->Print();
  ZEB_FLOW("List = %s", events.Name());
  ZEB_FLOW("NumItems = %d", int(events.NumItems()));
  for (auto* event = FirstOf<ZEBINFLIGHT>(events); event != nullptr;
       event = static_cast<ZEBINFLIGHT*>(event->link.Next()))
    event->Print();
}

// InflightDataItem

InflightDataItem::InflightDataItem(uint32_t limit, const MessageId* id)
    : number(GetNumber(id->tag)), messageId(*id), timeLimit(limit) {
  GetTime(&lastUpdate);
  branches.SetContainer(this, "Inflight Branch List");
  details.SetContainer(this, "Inflight Detail List");
}

InflightDataItem::~InflightDataItem() {
  while (auto* branch = FirstOf<InflightBranch>(branches)) delete branch;
  while (auto* detail = FirstOf<InflightDetailItem>(details)) delete detail;
  if (link.List() != nullptr) link.RemoveFromList();
}

// Returns 1 when the workflow or the event was taken, and only then do updates and lastUpdate
// move. A workflow counts as taken even if the branch already has one, so a call with both can
// raise updates by 2.
int InflightDataItem::UpdateWorkflowData(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra,
                                         const MessageId* id) {
  char branchName[ZEB_TAG_SIZE];
  BranchName(id->tag, branchName, sizeof branchName);
  InflightBranch* branch = LocateBranch(&branches, FirstOf<InflightBranch>(branches), branchName, 0);
  if (branch == nullptr) return 0;
  int taken = 0;
  if (workflow != nullptr) {
    branch->UpdateWorkflowData(workflow);
    ++updates;
    GetTime(&lastUpdate);
    taken = 1;
  }
  if (inflight != nullptr && branch->UpdateInflightData(workflow, inflight, extra, eventCount)) {
    ++updates;
    GetTime(&lastUpdate);
    taken = 1;
  }
  return taken;
}

// Goes down one level of the name per call, comparing siblings with the prefix for that level. A
// match on the full name ends the search; a match on the prefix alone continues in that branch's
// subTree. Missing levels are created on the way.
InflightBranch* InflightDataItem::LocateBranch(GenericList* list, InflightBranch* first, const char* branchName,
                                               uint32_t level) {
  char prefix[ZEB_TAG_SIZE];
  BranchPrefix(branchName, level, prefix, sizeof prefix);
  uint32_t hop = GetSuffix(prefix);
  InflightBranch* at = first;
  for (; at != nullptr; at = static_cast<InflightBranch*>(at->link.Next())) {
    if (strcmp(at->name, prefix) == 0) {
      if (strcmp(at->name, branchName) == 0) return at;
      return LocateBranch(&at->subTree, FirstOf<InflightBranch>(at->subTree), branchName, level + 1);
    }
    // Siblings are sorted by suffix, so a higher one proves the prefix absent and marks the place
    // for the new branch. Equal suffixes are passed over, because the names may still differ.
    if (GetSuffix(at->name) > hop) break;
  }
  // Counts the branches of the whole message, intermediate levels included. Levels already created
  // for this name stay in the tree when the limit stops the descent further down.
  if (branchCount >= InflightBranchLimit()) {
    ZEB_FLOW("Branch limit %u of the message reached, event dropped", InflightBranchLimit());
    return nullptr;
  }
  auto* branch = new (std::nothrow) InflightBranch(prefix);
  if (branch == nullptr) {
    ReportAllocation("InflightDataItem::LocateBranch");
    return nullptr;
  }
  ++branchCount;
  if (at != nullptr)
    branch->link.InsertInList(&at->link, 1, branch);
  else
    branch->link.AddToList(list, 1, branch);
  // Resumes at the same level with the new branch, whose name equals the prefix, so the first
  // comparison matches and the search returns it or goes deeper.
  return LocateBranch(list, branch, branchName, level);
}

void InflightDataItem::Print() const {
  if (!ZEB_DUMPING()) return;
  ZEB_FLOW("Valid = %d", int(valid));
  ZEB_FLOW("Complete = %d", int(complete));
  ZEB_FLOW("Number = %d", int(number));
  PrintThemeId(messageId.themeId);
  for (auto* branch = FirstOf<InflightBranch>(branches); branch != nullptr;
       branch = static_cast<InflightBranch*>(branch->link.Next()))
    branch->Print();
}

// InflightMessageList

bool InflightMessageList::Key::operator==(const Key& other) const {
  return number == other.number && memcmp(themeId, other.themeId, sizeof themeId) == 0;
}

// Mixes in the same fields that operator== compares, so equal keys get equal hashes. A field added
// to one must be added to the other.
size_t InflightMessageList::KeyHash::operator()(const Key& key) const {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char byte : key.themeId) hash = (hash ^ byte) * 1099511628211ull;
  return size_t((hash ^ key.number) * 1099511628211ull);
}

InflightMessageList::Key InflightMessageList::KeyOf(const unsigned char* themeId, uint32_t number) {
  Key key;
  memcpy(key.themeId, themeId, sizeof key.themeId);
  key.number = number;
  return key;
}

InflightMessageList::InflightMessageList(SampleValues kind, AnchorRef* owner) : InflightDataList(kind, owner) {
  items.SetContainer(this, "InflightDataList");
  early.SetContainer(this, "EarlyInflightList");
}

InflightMessageList::~InflightMessageList() { RemoveList(); }

InflightDataItem* InflightMessageList::LocateInflightDataItem(const MessageId* id) {
  auto found = index_.find(KeyOf(id->themeId, GetNumber(id->tag)));
  return found != index_.end() ? found->second : nullptr;
}

// Updates the message's item, or creates it. In an in-flight list, only an event that comes with a
// workflow and carries "$$Client" may create one; others are parked and give 0. A known item gives
// 1 even when a limit made its branch drop the event. Without an item, an in-flight list needs a
// non-null inflight.
int InflightMessageList::UpdateWorkflowData(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra,
                                            const MessageId* id, DataValues which, int last) {
  if (InflightDataItem* item = LocateInflightDataItem(id)) {
    item->UpdateWorkflowData(workflow, inflight, extra, id);
    if (last) item->complete = 1;
    return 1;
  }
  if (Kind() == SampleInflight) {
    const auto* record = reinterpret_cast<const WYDINFLIGHT_4*>(inflight->data);
    if (workflow == nullptr || strncmp(record->C, "$$Client", sizeof record->C) != 0) {
      Park(workflow, inflight, extra);
      return 0;
    }
  }
  InflightDataItem* item = Create(workflow, inflight, extra, id, which);
  if (item == nullptr) return 0;
  // Runs after Create has stored the new event; the parked ones are then sorted in by hop and
  // index, whatever order they arrived in.
  if (Kind() == SampleInflight) Replay(item, id);
  if (last) item->complete = 1;
  return 1;
}

void InflightMessageList::Park(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra) {
  // New events are appended, so the first is the oldest, and it gives way when the list is full.
  if (early.NumItems() >= ZEB_EARLY_LIMIT) delete FirstOf<ZEBINFLIGHT>(early);
  auto* event = new (std::nothrow) ZEBINFLIGHT(workflow, inflight, extra);
  if (event == nullptr) {
    ReportAllocation("InflightDataList::UpdateWorkflowData");
    return;
  }
  event->link.AddToList(&early, 1, event);
}

InflightDataItem* InflightMessageList::Create(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra,
                                              const MessageId* id, DataValues which) {
  AnchorRef* owner = Owner();
  // The owner's limit applies to DataAnchor only. The oldest items go until there is room for one
  // more: with a limit of 3 and 3 items, one is deleted. A limit of 0 empties the list, and the
  // new item is still added.
  if (which == DataAnchor && owner != nullptr) {
    uint32_t limit = Kind() == SampleInflight ? owner->inflightmessages : owner->etemessages;
    while (items.NumItems() > 0 && items.NumItems() >= limit) DeleteItem(FirstOf<InflightDataItem>(items));
  }
  auto* item = new (std::nothrow) InflightDataItem(owner != nullptr ? owner->retaininterval : 0, id);
  if (item == nullptr) {
    ReportAllocation("InflightDataList::UpdateWorkflowData");
    return nullptr;
  }
  item->serial = ++lastSerial_;
  item->link.AddToList(&items, 1, item);
  // Each item in the list needs its entry here, since lookups go through index_ alone; DeleteItem
  // removes both together.
  index_[KeyOf(id->themeId, item->number)] = item;
  item->UpdateWorkflowData(workflow, inflight, extra, id);
  return item;
}

void InflightMessageList::Replay(InflightDataItem* item, const MessageId* id) {
  for (auto* event = FirstOf<ZEBINFLIGHT>(early); event != nullptr;) {
    // Taken first, because the event may be deleted below.
    auto* next = static_cast<ZEBINFLIGHT*>(event->link.Next());
    const WYDINFLIGHT_4* record = event->Inflight();
    if (CompareThemeId(record->TI, item->messageId.themeId) == 0 &&
        GetNumber(record->Tag, sizeof record->Tag) == item->number) {
      event->link.RemoveFromList();
      MessageId parked;
      // Built from the parked event's own tag, since it can belong to another branch than the
      // event that created the item.
      MakeMessageId(id->themeId, record->Tag, &parked);
      // The item makes an event of its own with its own references, so the delete that follows
      // gives back only those of the parked one. An event the item drops is not parked again.
      item->UpdateWorkflowData(event->workflowItem, event->inflightItem, event->extra, &parked);
      delete event;
    }
    event = next;
  }
}

int InflightMessageList::RemoveList() {
  while (auto* item = FirstOf<InflightDataItem>(items)) DeleteItem(item);
  while (auto* event = FirstOf<ZEBINFLIGHT>(early)) delete event;
  return 1;
}

// The index entry goes first, because its key is built from the item's fields. An entry left
// behind would make LocateInflightDataItem return a deleted item.
void InflightMessageList::DeleteItem(InflightDataItem* item) {
  index_.erase(KeyOf(item->messageId.themeId, item->number));
  delete item;
}

void InflightMessageList::Print() const {
  if (!ZEB_DUMPING()) return;
  ZEB_FLOW("List = %s, NumItems = %d", items.Name(), int(items.NumItems()));
  for (auto* item = FirstOf<InflightDataItem>(items); item != nullptr;
       item = static_cast<InflightDataItem*>(item->link.Next()))
    item->Print();
  // Parked events belong to no item, so the walk above does not show them.
  ZEB_FLOW("Early List");
  for (auto* event = FirstOf<ZEBINFLIGHT>(early); event != nullptr;
       event = static_cast<ZEBINFLIGHT*>(event->link.Next()))
    event->Print();
}
