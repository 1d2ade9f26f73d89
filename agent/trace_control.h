// TraceControl: an operator's end-to-end or in-flight trace command as it is
// handed to the connected processes: its style, its period and end, and the
// number of messages it covers.
#ifndef ZEB_AGENT_TRACE_CONTROL_H_
#define ZEB_AGENT_TRACE_CONTROL_H_

#include <cstdint>

#include "platform/wyd/wyd_types.h"

struct TraceControl {
  uint32_t Style;
  uint32_t TimePeriod;     // seconds
  WYDTIMESTAMP TimeStamp;  // end of the period
  uint32_t Number;         // messages
};

#endif  // ZEB_AGENT_TRACE_CONTROL_H_
