// DataItem: joins one process (AnchorRef) and one sample bound to its element
// (StatRef), and holds the statistics the sample reads for that process. The
// holder depends on the sample's kind, on whether the sample is
// intervalized and on the element's type:
//
//   kind      intervalized  business element, bridge   client
//   0 to 4    no            sample's shared total      process's own statistics
//   0 to 4    yes           sample's shared total      new statistics (owned)
//   6, 7, 12  no            process's own ETE list     same
//   6, 7, 12  yes           new ETE list (owned)       same
//   9         no            process's own alert list   same
//   9         yes           new alert list (owned)     same
//   10        no            process's own in-flight    same
//   10        yes           new in-flight list (owned) same
//   5, 8, 11                none                       none
//
// An intervalized item of kind 6, 7 or 10 switches the collection on in the
// connected process (not for a UADVISOR sample) and off again when it goes.
// Made and deleted under the element's item lock.
#ifndef ZEB_ELEMENTS_DATA_ITEM_H_
#define ZEB_ELEMENTS_DATA_ITEM_H_

#include <cstdint>
#include <variant>

#include "foundation/base/zeb_list.h"
#include "tables/zeb_sample.h"

class AnchorRef;
class DataPerformance;
class ErrDataList;
class InflightDataList;
class StatRef;

class DataItem {
 public:
  // Appends itself to both lists and makes or picks its holder; a holder
  // that cannot be allocated stays null.
  DataItem(AnchorRef* ref, StatRef* statRef);
  // Deletes an owned holder, switches collection off again, leaves both
  // lists.
  ~DataItem();
  DataItem(const DataItem&) = delete;
  DataItem& operator=(const DataItem&) = delete;

  AnchorRef* GetAnchorRef() const;
  StatRef* GetStatRef() const;

  // The holder of each family of kinds; null for the others and when none
  // could be made.
  DataPerformance* Performance() const;
  InflightDataList* Inflight() const;
  ErrDataList* Alerts() const;
  int HasHolder() const;
  // 1 when the holder belongs to this item (deleted with it).
  int OwnsHolder() const { return owned_; }
  void Print() const;

  // Numbers the data items in the order they are made, so that a sample
  // that let go of the element's lock finds its place in the list again.
  const uint64_t serial;
  GenericItem processLink;  // on the AnchorRef's "AnchorRef DataItem list"
  GenericItem sampleLink;   // on the StatRef's "StatRef DataItem list"
  uint32_t intervalized;
  SampleValues kind;

 private:
  void MakePerformanceHolder(AnchorRef* ref, StatRef* statRef);
  // Switches the process's end-to-end or in-flight collection for kind 6, 7
  // or 10 on (on 1) or off.
  void SwitchCollection(AnchorRef* ref, int on);

  std::variant<std::monostate, DataPerformance*, InflightDataList*, ErrDataList*> holder_;
  int owned_ = 0;
  int switchedOn_ = 0;
};

#endif  // ZEB_ELEMENTS_DATA_ITEM_H_
