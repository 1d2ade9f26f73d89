// Names of the platform's in-flight event types and trace dumps of its
// in-flight and workflow records.
#ifndef ZEB_FOUNDATION_DATAQUEUE_ZEB_RECORD_TRACE_H_
#define ZEB_FOUNDATION_DATAQUEUE_ZEB_RECORD_TRACE_H_

#include <cstddef>
#include <cstdint>

#include "platform/wyd/wyd_records.h"

// Names of the in-flight event types 0 to 23 ("Bogus", "SEND_DGRAM", ...).
inline constexpr size_t ZEB_EVENT_COUNT = 24;
extern const char* const Events[ZEB_EVENT_COUNT];

// The name of an event type; "Unknown" outside the table.
const char* EventName(uint32_t type);

// Flow traces of every field of an in-flight record.
void TraceInflight(const WYDINFLIGHT_4* record);

// Flow traces of a workflow block of length bytes (header and routes): the
// header's fields, then each announced route that lies within length.
void TraceWorkflow(const WYDWFLOW_5* flow, size_t length);

#endif  // ZEB_FOUNDATION_DATAQUEUE_ZEB_RECORD_TRACE_H_
