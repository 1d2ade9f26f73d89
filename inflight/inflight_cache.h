// The in-flight cache: the paths of the messages that a process's lists
// follow. A list holds one item per message (theme id and number); an item
// holds the tree of branches along which the message travelled; a branch
// holds the message's events in hop order. Events are shared, never copied:
// each ZEBINFLIGHT holds a reference on the record holders and the context
// of one event, which every list that took the event shares.
//
// Every call on a list, item, branch or event is made under the item lock
// of the element that owns the list (StatBEItem::Lock); the cache has no
// lock of its own. The holders and the context handed in are alive for the
// whole call (their creators hold them inside a reference bracket).
//
// Settings (environment, read once): ZEBAPMSGEVENTS, the most events one
// message keeps (default 1000), and ZEBAPMSGBRANCHES, the most branches
// (default 100); an event over either bound is dropped with a trace.
#ifndef ZEB_INFLIGHT_INFLIGHT_CACHE_H_
#define ZEB_INFLIGHT_INFLIGHT_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "elements/inflight_data_list.h"
#include "foundation/base/zeb_list.h"
#include "inflight/inflight_tags.h"
#include "platform/wyd/wyd_records.h"
#include "platform/wyd/wyd_types.h"
#include "tables/zeb_sample.h"

class AnchorRef;
class CacheItem;
class ExtraInflight;
class InflightDetailItem;
struct InflightRowTarget;
struct StagedRow;
struct InlineServiceInfo;

// Which kind of list an offer goes to.
enum DataValues : int { DataAnchor = 0, DataSample = 1 };

inline constexpr uint32_t ZEB_EARLY_LIMIT = 50;  // parked events per list

// The most events and branches one message keeps.
uint32_t InflightEventLimit();
uint32_t InflightBranchLimit();

// The routes of a workflow block that its holder's length covers.
uint32_t WorkflowRoutes(const CacheItem* workflow);

// One event as a branch, an early list or a display list holds it.
class ZEBINFLIGHT {
 public:
  // Takes a reference on each holder given and on extra.
  ZEBINFLIGHT(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra);
  // A second holder of other's event for a display list: skip copied.
  explicit ZEBINFLIGHT(const ZEBINFLIGHT* other);
  // Releases its references and leaves its list.
  ~ZEBINFLIGHT();
  ZEBINFLIGHT(const ZEBINFLIGHT&) = delete;
  ZEBINFLIGHT& operator=(const ZEBINFLIGHT&) = delete;

  const WYDINFLIGHT_4* Inflight() const;
  // The workflow block sent with the event, or null; its usable routes.
  const WYDWFLOW_5* Workflow() const;
  uint32_t Routes() const;
  void SetDisplayed() { displayed = 1; }
  int NotDisplayed() const { return displayed == 0; }
  void SetSkip() { skip = 1; }
  void ClearSkip() { skip = 0; }
  int Skip() const { return skip; }
  void Print() const;

  ExtraInflight* extra;
  CacheItem* inflightItem;
  GenericItem link;
  uint32_t displayed = 0;
  uint32_t skip = 0;
  CacheItem* workflowItem;
};

class InflightBranch {
 public:
  explicit InflightBranch(const char* name);
  // Deletes its events and sub-branches, releases its workflow holder.
  ~InflightBranch();
  InflightBranch(const InflightBranch&) = delete;
  InflightBranch& operator=(const InflightBranch&) = delete;

  // Keeps the first workflow block offered to the branch.
  void UpdateWorkflowData(CacheItem* workflow);
  // Places one event by (hop, index); an event of equal hop and index
  // replaces the one there. events counts the message's events; 0 when the
  // event was dropped at the bound.
  int UpdateInflightData(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra, uint32_t& events);
  const WYDWFLOW_5* Workflow() const;
  void Print() const;

  char name[136];
  GenericList events;     // "Inflight List"
  CacheItem* workflowItem = nullptr;
  GenericList subTree;    // "SubTree List"
  GenericItem link;
};

// One message.
class InflightDataItem {
 public:
  InflightDataItem(uint32_t timeLimit, const MessageId* id);
  // Deletes its branches and display rows and leaves its list.
  ~InflightDataItem();
  InflightDataItem(const InflightDataItem&) = delete;
  InflightDataItem& operator=(const InflightDataItem&) = delete;

  // Places one event (either holder may be null) on the branch of id's
  // tag. 1 when the event or the block was taken.
  int UpdateWorkflowData(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra, const MessageId* id);
  // The branch named branchName under list, made with its missing
  // ancestors; null when it cannot be (allocation, branch bound).
  InflightBranch* LocateBranch(GenericList* list, InflightBranch* first, const char* branchName, uint32_t level);
  void Print() const;

  // The display walk of one message for a sample (inflight_display.cpp):
  // rebuilds its display items when it changed, stages copies of those that
  // give rows, and decides complete and expired. Returns the work done, in
  // events walked and items staged.
  uint32_t GetInflightData(const InlineServiceInfo* info, const InflightRowTarget& target, int newest,
                           std::vector<StagedRow>& staged);

  // The message's place in its list's order of arrival (from 1), by which a
  // sample that let go of the element's lock finds its place again.
  uint64_t serial = 0;
  uint32_t valid = 1;
  uint32_t complete = 0;
  uint32_t expired = 0;
  uint32_t number;
  MessageId messageId;
  uint32_t timeLimit;  // seconds
  uint32_t shownUpdates = 0;
  uint32_t updates = 0;
  WYDTIMESTAMP lastUpdate;
  GenericList branches;  // "Inflight Branch List"
  GenericItem link;
  GenericList details;   // "Inflight Detail List"
  uint32_t eventCount = 0;
  uint32_t branchCount = 0;

 private:
  int GetInflightData2(GenericList* display, InflightBranch* branch, const InlineServiceInfo* info,
                       const InflightRowTarget& target, int& firstPath, const WYDTIMESTAMP* now, uint32_t depth);
  int GetInflightDataProcessed(GenericList* display, InflightBranch* branch, const InlineServiceInfo* info,
                               const InflightRowTarget& target, int& firstPath, const WYDTIMESTAMP* now,
                               uint32_t depth);
  struct Hop;
  int FormatHop(InflightDetailItem* work, Hop& hop, const InlineServiceInfo* info, const InflightRowTarget& target,
                int firstPath, const WYDTIMESTAMP* now, uint32_t depth);
  void Keep(const InflightDetailItem* work);

  // While the display items are rebuilt: the next old item to reuse.
  InflightDetailItem* reuse_ = nullptr;
};

// The messages of one process (its own end-to-end or in-flight list) or of
// one intervalized sample, oldest first, and the events parked until their
// message has an item.
class InflightMessageList : public InflightDataList {
 public:
  InflightMessageList(SampleValues kind, AnchorRef* owner);
  ~InflightMessageList() override;
  InflightMessageList(const InflightMessageList&) = delete;
  InflightMessageList& operator=(const InflightMessageList&) = delete;

  InflightDataItem* LocateInflightDataItem(const MessageId* id);
  // Offers one event; 1 when an item took it, 0 when it was parked or not
  // placed. last marks the message's last event.
  int UpdateWorkflowData(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra, const MessageId* id,
                         DataValues which, int last);
  // Deletes every item, oldest first, and every parked event. 1.
  int RemoveList();
  // Deletes one item of this list.
  void DeleteItem(InflightDataItem* item);
  int IsEmpty() const override { return items.NumItems() == 0 ? 1 : 0; }
  // Rows of every message, newest first, for the sample of target
  // (inflight_display.cpp); 1 when the list held a message. The messages are
  // walked in slices of bounded work under the element's lock; the rows of
  // each slice are built and handed to the table in a pause of the lock.
  int GetInflightRows(const InflightRowTarget& target, const InlineServiceInfo* info, SampleBreak& pause);
  // The same for the sample of ref.
  int GetInflightData(StatRef* ref, const InlineServiceInfo* registration, SampleBreak& pause) override;
  void Print() const override;

  GenericList items;  // "InflightDataList"
  GenericList early;  // "EarlyInflightList"

 private:
  struct Key {
    unsigned char themeId[WYD_THEME_ID_SIZE];
    uint32_t number;
    bool operator==(const Key& other) const;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  static Key KeyOf(const unsigned char* themeId, uint32_t number);
  void Park(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra);
  InflightDataItem* Create(CacheItem* workflow, CacheItem* inflight, ExtraInflight* extra, const MessageId* id,
                           DataValues which);
  void Replay(InflightDataItem* item, const MessageId* id);

  // The newest message that arrived before the one numbered serial.
  InflightDataItem* NewestBefore(uint64_t serial) const;

  std::unordered_map<Key, InflightDataItem*, KeyHash> index_;
  uint64_t lastSerial_ = 0;
};

#endif  // ZEB_INFLIGHT_INFLIGHT_CACHE_H_
