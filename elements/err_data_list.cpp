// Alerts: reading an alert record, keeping it in the lists that watch its
// process, and its ALERTS rows.
#include "elements/err_data_list.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "agent/cache_item.h"
#include "elements/anchor_ref.h"
#include "elements/data_item.h"
#include "elements/element_clock.h"
#include "elements/row_offer.h"
#include "elements/stat_be_item.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/dataqueue/zeb_queue_records.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "tables/zeb_alert_pieces.h"
#include "tables/zeb_row_rules.h"
#include "tables/zeb_table_agents.h"

// Keeps alert records in memory and turns them into ALERTS rows. A record from the cache is read
// once, then separate items for it go to the process's own list and to the lists of the
// intervalized ALERTS samples bound to the process, so one list can drop its item without touching
// the others. Each item holds a reference on the cache item, because the data and text it keeps
// are views into that record's bytes. The counters follow list membership, so alerts have to come
// and go through the list's own methods.
ZEB_TRACE_UNIT("ZEB.elements.alerts")

namespace {

constexpr ZebLossKind kAlertPastEnd = {ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
                                       "alert records dropped: data or text past the record's end"};

// Format bit of an alert without severity.
constexpr uint32_t kNoSeverity = 0x2;

}  // namespace

// The members are set only after every check has passed, so a false return leaves the record as it
// was. data and text point into bytes, which must outlive them.
bool AlertRecord::Read(const char* bytes, uint64_t length) {
  ZebAlertHeader header;
  if (length < sizeof header) return false;
  memcpy(&header, bytes, sizeof header);
  // Added in 64 bits so that a large DataLength cannot wrap. Were the header 32 bytes, 10 data
  // bytes and a length of 42 would give textStart 42: refused, as not even the text's NUL fits.
  const uint64_t textStart = uint64_t{sizeof header} + header.DataLength;
  if (textStart >= length) return false;
  const char* text = bytes + textStart;
  const auto* end = static_cast<const char*>(memchr(text, '\0', length - textStart));
  if (end == nullptr) return false;
  signature = header.Signature;
  version = header.Version;
  severity = header.Severity;
  format = header.Format;
  dataStatus = header.DataStatus;
  dataBufLen = header.DataBufLen;
  data = {reinterpret_cast<const unsigned char*>(bytes) + sizeof header, header.DataLength};
  this->text = std::string_view(text, static_cast<size_t>(end - text));
  return true;
}

// Copies the record's views, not the bytes behind them; the reference taken here keeps those bytes
// in place. The arrival time is the moment of keeping, not a time from the record.
ErrDataItem::ErrDataItem(CacheItem* item, const AlertRecord& record)
    : cacheItem_(item), record_(record) {
  IncrementUsers(cacheItem_);
  ElementNow(&arrival_);
}

ErrDataItem::~ErrDataItem() {
  if (cacheItem_ != nullptr) DecrementUsers(cacheItem_);
}

// Severity 2 gives counter 3, but with format bit 0x2 set the same alert gives 0. Callers must
// test for -1 before they index counters.
int ErrDataItem::Counter() const {
  if (record_.format & kNoSeverity) return 0;
  return record_.severity < ZEB_ALERT_COUNTERS - 1 ? static_cast<int>(record_.severity) + 1 : -1;
}

int ErrDataItem::GetErrData(StatRef* ref, const InlineServiceInfo* registration) const {
  zeb_alerts_data_t row;
  Put(row.originnode, ref->GetSubnode()->subnodeName);
  PutField(row.node, registration->NodeName);
  PutField(row.name, registration->ObjName);
  row.entrysev = zeb_AlertEntrySeverity(record_.severity, record_.format);
  SecondsToString(row.alerttime, &arrival_);
  SecondsToString(row.inittime, &registration->process.InitTime);
  auto* agent = AgentOf<zeb_alerts_agent>(ref);
  int offered = 0;
  // The columns above are the same for the whole alert; Next completes the same row for one piece
  // after another. A row that is not taken does not end the loop.
  zeb_AlertPieces pieces(record_.text, record_.data, record_.format);
  while (pieces.Next(&row))
    if (Offer(agent, &row)) offered = 1;
  return offered;
}

void ErrDataItem::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("pCache = %p", static_cast<const void*>(cacheItem_));
  TimePrint("Alert Time = %s", &arrival_);
  ZEB_FLOW("Signature = %u", record_.signature);
  ZEB_FLOW("Version = %u", record_.version);
  ZEB_FLOW("Severity = %u", record_.severity);
  ZEB_FLOW("Format = %u", record_.format);
  ZEB_FLOW("pUserText = %.*s", static_cast<int>(record_.text.size()), record_.text.data());
  ZEB_FLOW("DataBuf.Status = %u", record_.dataStatus);
  ZEB_FLOW("DataBuf.BufLen = %u", record_.dataBufLen);
  ZEB_FLOW("Alert Data: %zu bytes", record_.data.size());
}

ErrDataList::ErrDataList() { SetContainer(this, "ErrDataList"); }

ErrDataList::~ErrDataList() { RemoveList(); }

void ErrDataList::Remove(ErrDataItem* item) {
  // Read before the delete, while the item still exists. The delete must also take the item off
  // the list, or the loop in RemoveList would not end.
  const int counter = item->Counter();
  if (counter >= 0 && counters[counter] > 0) --counters[counter];
  delete item;
}

int ErrDataList::UpdateErrData(AnchorRef* anchor, CacheItem* item, const AlertRecord& record,
                               AlertList which) {
  // Makes room before the add: with alertsmax 3 and 3 alerts kept, the oldest goes and the new one
  // brings the list back to 3. A sample's list has no such bound.
  if (which == AlertList::kOwn) {
    while (NumItems() > 0 && NumItems() >= anchor->alertsmax)
      Remove(static_cast<ErrDataItem*>(First()));
  }
  auto* alert = new (std::nothrow) ErrDataItem(item, record);
  if (alert == nullptr) {
    ZEB_ERROR("ErrDataList::UpdateErrData", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
    return 0;
  }
  alert->link.AddToList(this, 1, alert);
  const int counter = alert->Counter();
  if (counter >= 0) ++counters[counter];
  return 1;
}

int ErrDataList::RemoveList() {
  while (auto* item = static_cast<ErrDataItem*>(First())) Remove(item);
  return 1;
}

int ErrDataList::GetErrData(StatRef* ref, const InlineServiceInfo* registration) {
  int produced = 0;
  for (auto* item = static_cast<ErrDataItem*>(Last()); item != nullptr;) {
    // Fetched first, since Remove deletes item together with its link.
    auto* older = static_cast<ErrDataItem*>(item->link.Prev());
    if (item->GetErrData(ref, registration)) produced = 1;
    // The alert goes even when the table took none of its rows.
    if (ref->intervalized) Remove(item);
    item = older;
  }
  return produced;
}

void ErrDataList::Print() const {
  ZEB_FLOW("this = %p, alerts = %u, counters = %u %u %u %u %u", static_cast<const void*>(this),
           NumItems(), counters[0], counters[1], counters[2], counters[3], counters[4]);
  for (auto* item = static_cast<const ErrDataItem*>(First()); item != nullptr;
       item = static_cast<const ErrDataItem*>(item->link.Next()))
    item->Print();
}

int AnchorRef::UpdateErrData(CacheItem* item) {
  StatBEItem* element = GetSubnode();
  if (element == nullptr) return 0;
  AlertRecord record;
  // The record is checked before the item lock is taken. The lock then covers the process's own
  // list and the samples' lists in one hold. A result of 1 means that the record was readable, not
  // that every list kept it.
  if (!record.Read(item->data, item->length)) {
    ZEB_FLOW("Alert record of %u bytes reaches past its end, dropped", item->length);
    zebLost(ZEB_HERE, kAlertPastEnd, registration.Who(), 1);
    return 0;
  }
  ElementHold hold(element);
  ownAlerts.UpdateErrData(this, item, record, AlertList::kOwn);
  for (auto* data = static_cast<DataItem*>(dataItems.First()); data != nullptr;
       data = static_cast<DataItem*>(data->processLink.Next())) {
    if (data->kind != SampleAlerts || !data->intervalized) continue;
    if (ErrDataList* alerts = data->Alerts())
      alerts->UpdateErrData(this, item, record, AlertList::kSample);
  }
  return 1;
}
