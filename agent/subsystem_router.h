// The threads of one platform subsystem entry: SubsystemRouter, which makes
// the entry's anchor, reads its data queue and hands batches over, and
// SubsystemCache, which passes the subsystem's reports about the processes
// it starts and sees end to the managed elements.
#ifndef ZEB_AGENT_SUBSYSTEM_ROUTER_H_
#define ZEB_AGENT_SUBSYSTEM_ROUTER_H_

#include <cstdint>

class CacheItem;
class UvoSubsystemAnchor;

// index: a newly allocated u32 holding the entry index, freed here.
void* SubsystemRouter(void* index);
// anchor: the entry's UvoSubsystemAnchor.
void* SubsystemCache(void* anchor);

// Hands one record of a subsystem's queue to the element control, or drops
// it (with a trace) when its type is not one a subsystem sends or its
// length is not exactly its type's.
void DispatchSubsystemRecord(const UvoSubsystemAnchor* anchor, const CacheItem* record);

#endif  // ZEB_AGENT_SUBSYSTEM_ROUTER_H_
