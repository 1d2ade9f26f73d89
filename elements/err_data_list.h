// The alert list: the alert records kept for a process (its own list,
// bounded by its alertsmax) or for one intervalized ALERTS sample, with a
// count of the kept alerts by severity. Every operation runs under the item
// lock of the element the list belongs to.
#ifndef ZEB_ELEMENTS_ERR_DATA_LIST_H_
#define ZEB_ELEMENTS_ERR_DATA_LIST_H_

#include <cstdint>

#include "foundation/zeb_list.h"

class StatRef;
struct InlineServiceInfo;

// The counters of an alert list, in this order.
inline constexpr int ZEB_ALERT_COUNTERS = 5;  // other, severities 0 to 3

class ErrDataList : public GenericList {
 public:
  ErrDataList();
  // Deletes every kept alert.
  ~ErrDataList();
  ErrDataList(const ErrDataList&) = delete;
  ErrDataList& operator=(const ErrDataList&) = delete;

  // The ALERTS rows of every kept alert, newest first, for the sample of ref;
  // 1 when a row was handed to the table.
  int GetErrData(StatRef* ref, InlineServiceInfo* registration);
  int IsEmpty() const { return NumItems() == 0; }
  void Print() const;

  // Kept alerts whose format word has bit 0x2, then of severities 0 to 3.
  uint32_t counters[ZEB_ALERT_COUNTERS] = {};
};

// A process's or a sample's alert list.
class DataAlert : public ErrDataList {};

#endif  // ZEB_ELEMENTS_ERR_DATA_LIST_H_
