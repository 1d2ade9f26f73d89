// Dispatch of the records of an application entry to the consumers of their
// record types (agent/process_consumers.h), after checking each record's
// length and counts against its bytes.
#ifndef ZEB_AGENT_RECORD_DISPATCH_H_
#define ZEB_AGENT_RECORD_DISPATCH_H_

#include <cstdint>

class CacheItem;
class UvoAnchor;

// Hands one record of anchor's entry to its consumer, or drops it with a
// trace. The caller holds the dispatcher's reference (BeginAddUsers).
void DispatchRecord(UvoAnchor* anchor, CacheItem* record);

// 1 when a record of this type and these bytes may be passed on: at least the
// type's smallest length, and every count in it within the bytes present.
// Traces the reason for a refusal.
int RecordIsComplete(uint32_t type, const unsigned char* data, uint32_t length);

#endif  // ZEB_AGENT_RECORD_DISPATCH_H_
