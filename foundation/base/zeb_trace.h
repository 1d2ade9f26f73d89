// Trace points of the system's code, after its trace convention: entry and
// exit (level bit 0x40), arguments ("Args - %s"), flow details ("!!! - %s",
// "Exit with %X") and object dumps (bit 0x10). Each source file defines its
// trace unit once with ZEB_TRACE_UNIT; the other macros use that unit and
// format nothing unless the unit's level asks for it.
#ifndef ZEB_FOUNDATION_BASE_ZEB_TRACE_H_
#define ZEB_FOUNDATION_BASE_ZEB_TRACE_H_

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/fep/trc1.h"

// Formats the values as printf does into a new text for one trace line;
// null when memory runs short. The caller frees the text with free.
__attribute__((format(printf, 1, 2))) inline char* ZebTraceText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  return n < 0 ? nullptr : text;
}

// Defines this source file's unit; component names begin with "ZEB".
#define ZEB_TRACE_UNIT(component) \
  namespace {                     \
  TRC1_Unit zebTraceUnit(component); \
  }

// Entry now and exit at the end of the enclosing scope.
#define ZEB_ENTRY(function) TRC1_Scope zebTraceScope(zebTraceUnit, __LINE__, function)

#define ZEB_TRACE_FRAMED_IN(unit, bits, frame, ...)                          \
  do {                                                                        \
    if ((unit).On(bits)) {                                                    \
      char* zeb_trace_text = ZebTraceText(__VA_ARGS__);                       \
      TRC1_Printf((unit), __LINE__, frame " - %s",                            \
                  zeb_trace_text != nullptr ? zeb_trace_text : "(no memory)"); \
      free(zeb_trace_text);                                                   \
    }                                                                         \
  } while (0)
#define ZEB_TRACE_FRAMED(bits, frame, ...) \
  ZEB_TRACE_FRAMED_IN(zebTraceUnit, bits, frame, __VA_ARGS__)

// printf-style argument and flow traces.
#define ZEB_ARGS(...) ZEB_TRACE_FRAMED(TRC1_LEVEL_ARGS, "Args", __VA_ARGS__)
#define ZEB_FLOW(...) ZEB_TRACE_FRAMED(TRC1_LEVEL_FLOW, "!!!", __VA_ARGS__)
// A flow trace in another unit, for code that traces for its caller.
#define ZEB_FLOW_IN(unit, ...) ZEB_TRACE_FRAMED_IN(unit, TRC1_LEVEL_FLOW, "!!!", __VA_ARGS__)

// "Exit with %X" for a function's result.
#define ZEB_EXIT_WITH(rc)                                              \
  do {                                                                 \
    if (zebTraceUnit.On(TRC1_LEVEL_FLOW))                              \
      TRC1_Printf(zebTraceUnit, __LINE__, "Exit with %X",              \
                  static_cast<unsigned>(rc));                          \
  } while (0)

// True when object dumps of this unit are on.
#define ZEB_DUMPING() zebTraceUnit.On(TRC1_LEVEL_DUMP)

#endif  // ZEB_FOUNDATION_BASE_ZEB_TRACE_H_
