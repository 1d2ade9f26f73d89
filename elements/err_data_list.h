// The alert lists: the alert records kept for a process (its own list,
// bounded by its alertsmax) or for one intervalized ALERTS sample, with a
// count of the kept alerts by severity, and their ALERTS rows. Every
// operation runs under the item lock of the element the list belongs to.
#ifndef ZEB_ELEMENTS_ERR_DATA_LIST_H_
#define ZEB_ELEMENTS_ERR_DATA_LIST_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "foundation/base/zeb_list.h"
#include "platform/wyd/wyd_types.h"

class AnchorRef;
class CacheItem;
class StatRef;
struct InlineServiceInfo;

// The counters of an alert list, in this order.
inline constexpr int ZEB_ALERT_COUNTERS = 5;  // other, severities 0 to 3

// Which list an alert goes to: the process's own, or an intervalized
// sample's.
enum class AlertList { kOwn, kSample };

// An alert record read within its bytes: the header's severity and format,
// the data, and the user text up to its NUL.
struct AlertRecord {
  // false when the record is shorter than its header, or its data or its
  // text's NUL lies past its end.
  bool Read(const char* data, uint64_t length);

  uint32_t signature = 0;
  uint32_t version = 0;
  uint32_t severity = 0;
  uint32_t format = 0;
  uint32_t dataStatus = 0;
  uint32_t dataBufLen = 0;
  std::span<const unsigned char> data;
  std::string_view text;
};

// One kept alert. It holds a reference on the record's cache item.
class ErrDataItem {
 public:
  // Takes a reference on item (the caller is inside the cache thread's
  // hand-out bracket); record is item's record, read.
  ErrDataItem(CacheItem* item, const AlertRecord& record);
  // Drops the reference; the last holder frees the record.
  ~ErrDataItem();
  ErrDataItem(const ErrDataItem&) = delete;
  ErrDataItem& operator=(const ErrDataItem&) = delete;

  // The counter this alert counts under; -1 for a severity above 3 without
  // format bit 0x2, which no counter covers.
  int Counter() const;
  // The ALERTS rows of this alert for the sample of ref; registration is
  // the reporting process's. 1 when a row was handed to the table.
  int GetErrData(StatRef* ref, const InlineServiceInfo* registration) const;
  void Print() const;

  GenericItem link;  // on its ErrDataList

 private:
  CacheItem* cacheItem_;
  AlertRecord record_;
  WYDTIMESTAMP arrival_;
};

class ErrDataList : public GenericList {
 public:
  ErrDataList();
  // Deletes every kept alert.
  ~ErrDataList();
  ErrDataList(const ErrDataList&) = delete;
  ErrDataList& operator=(const ErrDataList&) = delete;

  // Keeps the alert of item (record: its record, read). The process's own
  // list (AlertList::kOwn) first lets its oldest alerts go until fewer
  // than anchor's alertsmax remain. 1 when kept, 0 when no item could be
  // allocated.
  int UpdateErrData(AnchorRef* anchor, CacheItem* item, const AlertRecord& record,
                    AlertList which);
  // Deletes every kept alert; 1.
  int RemoveList();
  // The ALERTS rows of every kept alert, newest first, for the sample of ref;
  // an intervalized sample's alerts go once shown. 1 when a row was handed
  // to the table.
  int GetErrData(StatRef* ref, const InlineServiceInfo* registration);
  int IsEmpty() const { return NumItems() == 0; }
  void Print() const;

  // Kept alerts whose format word has bit 0x2, then of severities 0 to 3.
  uint32_t counters[ZEB_ALERT_COUNTERS] = {};

 private:
  void Remove(ErrDataItem* item);
};

// A process's or a sample's alert list.
class DataAlert : public ErrDataList {};

#endif  // ZEB_ELEMENTS_ERR_DATA_LIST_H_
