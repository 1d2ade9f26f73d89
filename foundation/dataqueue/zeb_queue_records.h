// The event records that an exit writes into its data queue and the agent
// reads, by record type: the alert record's header, which the exit composes,
// and the length rule of every type, from the platform's records
// (platform/wyd/wyd_records.h). The exit, the agent, the stand-in platform
// processes and the tests take the layouts from here.
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_QUEUE_RECORDS_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_QUEUE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/dataqueue/zeb_dq_format.h"
#include "platform/wyd/wyd_records.h"

// Header of an alert record, 36 bytes: the platform's error detail with its
// two pointer slots zero. The data follows, then the user text with its NUL
// (a single NUL without text).
struct ZebAlertHeader {
  uint32_t Signature;
  uint32_t Version;
  uint32_t Severity;
  uint32_t Format;
  uint32_t UserText;  // 0
  uint32_t DataStatus;
  uint32_t DataBufLen;
  uint32_t Data;  // 0
  uint32_t DataLength;
};
static_assert(sizeof(ZebAlertHeader) == 36);
static_assert(offsetof(ZebAlertHeader, Severity) == 8);
static_assert(offsetof(ZebAlertHeader, UserText) == 16);
static_assert(offsetof(ZebAlertHeader, DataStatus) == 20);
static_assert(offsetof(ZebAlertHeader, DataBufLen) == 24);
static_assert(offsetof(ZebAlertHeader, Data) == 28);
static_assert(offsetof(ZebAlertHeader, DataLength) == 32);

// A writer's count of the records it lost since its last count went into
// a queue (type DataLost), by cause, and of the repairs of the agent's
// shared area that it made meanwhile. A later version may append counts;
// a reader takes those of the first version from any record that holds
// them and counts the ones it lacks as 0.
struct ZebLostRecords {
  uint32_t Version;       // ZEB_LOST_RECORDS_VERSION
  uint32_t NoRoom;        // no room in the queue, nor in the writer's local cache
  uint32_t TooLarge;      // longer than the queue carries
  uint32_t EndedAgent;    // left by an ended agent in a queue that could not be taken
                          // over, or read by it and not handed over
  uint32_t Unregistered;  // written before the process could register with an agent
  uint32_t WriteFailed;   // a write into the queue failed
  uint32_t AreaRepairs;   // version 2: the writer found and repaired the agent's shared area
};
static_assert(sizeof(ZebLostRecords) == 28);
static_assert(offsetof(ZebLostRecords, NoRoom) == 4);
static_assert(offsetof(ZebLostRecords, TooLarge) == 8);
static_assert(offsetof(ZebLostRecords, EndedAgent) == 12);
static_assert(offsetof(ZebLostRecords, Unregistered) == 16);
static_assert(offsetof(ZebLostRecords, WriteFailed) == 20);
static_assert(offsetof(ZebLostRecords, AreaRepairs) == 24);

inline constexpr uint32_t ZEB_LOST_RECORDS_VERSION = 2;
// Bytes of a record of the first version.
inline constexpr uint32_t ZEB_LOST_RECORDS_FIRST_SIZE = offsetof(ZebLostRecords, AreaRepairs);

// The counts of a ZebLostRecords, for a walk over them.
inline constexpr uint32_t ZebLostRecords::*kZebLossCounts[] = {
    &ZebLostRecords::NoRoom,       &ZebLostRecords::TooLarge,    &ZebLostRecords::EndedAgent,
    &ZebLostRecords::Unregistered, &ZebLostRecords::WriteFailed, &ZebLostRecords::AreaRepairs};

// The records that lost counts as lost (its repairs of the area are none).
inline uint64_t LostRecordsCounted(const ZebLostRecords& lost) {
  return uint64_t{lost.NoRoom} + lost.TooLarge + lost.EndedAgent + lost.Unregistered + lost.WriteFailed;
}

// What a record of type with length bytes of data stands for in its
// reader's tally (DqReaderTally): a loss report the lost records it counts,
// any other record itself.
inline uint64_t TalliedRecords(uint32_t type, const void* data, uint32_t length) {
  if (type != DataLost) return 1;
  ZebLostRecords lost{};
  if (length > 0) memcpy(&lost, data, length < sizeof lost ? length : sizeof lost);
  return LostRecordsCounted(lost);
}

// Adds the counts of from to to, each stopping at its largest value; to
// takes the current version once it counts anything.
inline void AddLossCounts(ZebLostRecords& to, const ZebLostRecords& from) {
  for (uint32_t ZebLostRecords::*count : kZebLossCounts) {
    if (from.*count == 0) continue;
    to.Version = ZEB_LOST_RECORDS_VERSION;
    to.*count = from.*count > UINT32_MAX - to.*count ? UINT32_MAX : to.*count + from.*count;
  }
}

inline constexpr uint32_t ZEB_NO_COUNT = 0xFFFFFFFF;

// The length rule of one record type: fixed bytes, then count items of
// itemSize bytes each, count being the u32 at countOffset (ZEB_NO_COUNT: a
// record of fixed bytes only); never less than minimum bytes. An alert
// record also ends with its text's NUL.
struct QueueRecordLayout {
  uint32_t type;
  const char* name;
  uint32_t minimum;
  uint32_t countOffset;
  uint32_t fixed;
  uint32_t itemSize;
  int endsWithNul;

  // The length of a record of count items.
  uint64_t Length(uint64_t count) const { return fixed + count * itemSize; }
};

inline constexpr QueueRecordLayout kQueueRecordLayouts[] = {
    {DataETE, "End-to-end", sizeof(WYDETEDTL_5), offsetof(WYDETEDTL_5, Count),
     offsetof(WYDETEDTL_5, Events), sizeof(WYDETEDTL_5::Events[0]), 0},
    {DataInFlight, "In-flight", sizeof(WYDINFLIGHT_4), ZEB_NO_COUNT, sizeof(WYDINFLIGHT_4), 0, 0},
    {DataPerf, "Performance", sizeof(WYDPERFDTL_4), offsetof(WYDPERFDTL_4, Count),
     offsetof(WYDPERFDTL_4, Events), sizeof(WYDPERFDTL_4::Events[0]), 0},
    {DataError, "Alert", sizeof(ZebAlertHeader), offsetof(ZebAlertHeader, DataLength),
     sizeof(ZebAlertHeader) + 1, 1, 1},
    {DataWFlow, "Workflow", sizeof(WYDINFLIGHT_4) + sizeof(WYDWFLOW_5),
     sizeof(WYDINFLIGHT_4) + offsetof(WYDWFLOW_5, SCN), sizeof(WYDINFLIGHT_4) + sizeof(WYDWFLOW_5),
     sizeof(WYDWROUTE_4), 0},
};

// The layout of a record type; null for a type that carries no event.
constexpr const QueueRecordLayout* QueueRecordLayoutOf(uint32_t type) {
  for (const QueueRecordLayout& layout : kQueueRecordLayouts)
    if (layout.type == type) return &layout;
  return nullptr;
}

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_QUEUE_RECORDS_H_
