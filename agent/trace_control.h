// TraceControl: an operator's end-to-end or in-flight trace command as it is
// handed to the connected processes: its style, its period and end, and the
// number of messages it covers. A new one is all zero.
#ifndef ZEB_AGENT_TRACE_CONTROL_H_
#define ZEB_AGENT_TRACE_CONTROL_H_

#include <cstdint>

#include "platform/wyd/wyd_types.h"

// Styles of a trace request.
inline constexpr uint32_t ZEB_TRACE_NONE = 0;
inline constexpr uint32_t ZEB_TRACE_ETE = 2;
inline constexpr uint32_t ZEB_TRACE_INFLIGHT = 16;

struct TraceControl {
  uint32_t Style = ZEB_TRACE_NONE;
  uint32_t TimePeriod = 0;           // seconds; 0 when none was given
  WYDTIMESTAMP TimeStamp = {0, 0};   // end of the period; zero without one
  uint32_t Number = 0;               // messages; 0 when none was given
};

#endif  // ZEB_AGENT_TRACE_CONTROL_H_
