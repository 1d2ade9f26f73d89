// What the agent core hands to the parts of the agent that consume a
// registered process: the link that joins the process to its managed
// element, which the element registry makes, and the consumers of its
// records by record type (the element registry's statistics and alerts, the
// in-flight and end-to-end tracking). The core declares them; those parts
// implement and install them and depend on the core, never the reverse.
// Until a consumer of a record type is installed, its records are counted
// and dropped.
#ifndef ZEB_AGENT_PROCESS_CONSUMERS_H_
#define ZEB_AGENT_PROCESS_CONSUMERS_H_

#include <cstdint>

class CacheItem;
class UvoAnchor;

// One registered process as its consumers know it. The process's UvoAnchor
// owns its link until it gives it up (Release), also after the process has
// gone (Inactive); only then may the link's element keep it and delete it.
class ProcessLink {
 public:
  virtual ~ProcessLink() = default;

  // AddBE: joins the process of anchor to its element. 1, or 0 when no
  // element could be had.
  virtual int Active(UvoAnchor* anchor) = 0;
  // RemoveBE: the process has gone. 1 when the link is to be deleted now, 0
  // when its element keeps it for a while.
  virtual int Inactive() = 0;
  // The anchor gives the link up: it is deleted now when drop is 1 or when
  // it belongs to no element; otherwise its element keeps and later deletes
  // it.
  virtual void Release(int drop) = 0;
  // A client's records go to the newest process of the same name on this
  // link's element that is still connected: returns its link and sets
  // *owner to its anchor, pinned (UvoAnchor::Pin) unless it is self. This
  // link and self when there is none.
  virtual ProcessLink* NewestConnected(UvoAnchor* self, UvoAnchor** owner) = 0;
  virtual void Print() const = 0;
};

// Makes the link of a newly accepted process; null when memory runs short.
using ProcessLinkMaker = ProcessLink* (*)();

// Installs how links are made (null: links that join no element). The
// element registry installs its own while it exists.
void SetProcessLinkMaker(ProcessLinkMaker maker);
ProcessLink* NewProcessLink();

// Takes the records of one record type.
class RecordConsumer {
 public:
  virtual ~RecordConsumer() = default;

  // One complete record for the process of anchor and link (for a client's
  // record, the newest connected process of its name). The record stays the
  // caller's: a consumer that keeps it takes a reference (IncrementUsers).
  virtual void Consume(UvoAnchor* anchor, ProcessLink* link, CacheItem* record) = 0;
};

// Installs the consumer of the records of type (DataETE, DataInFlight,
// DataPerf, DataError, DataWFlow); null goes back to counting and dropping
// them. Consumers are installed before registrations are served.
void SetRecordConsumer(uint32_t type, RecordConsumer* consumer);

// Hands record to the consumer of its type, or counts and drops it.
void ConsumeRecord(UvoAnchor* anchor, ProcessLink* link, CacheItem* record);

// The records of type that found no consumer and were dropped.
uint64_t DroppedRecords(uint32_t type);

#endif  // ZEB_AGENT_PROCESS_CONSUMERS_H_
