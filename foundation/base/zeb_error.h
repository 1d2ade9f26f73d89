// The error report of the agents and the exit library.
#ifndef ZEB_FOUNDATION_BASE_ZEB_ERROR_H_
#define ZEB_FOUNDATION_BASE_ZEB_ERROR_H_

#include "foundation/base/zeb_reason.h"
#include "zeb_version.h"

// Severities (errorType) of a report.
inline constexpr unsigned long ZEB_SEVERITY_ERROR = 2;
inline constexpr unsigned long ZEB_SEVERITY_WARNING = 4;

// Reports a failure: retCode is 10000 + a ZebReason code, opType 100, reason
// a secondary number (an errno, a wait result) or 0, position 0, errorType
// the severity, detail the code's name (for command results followed by a
// blank and context). The agents' report (foundation_agent) traces it and
// logs it as an error to the framework log; the exit library defines its own
// zebError with this signature. Code that calls zebError and is linked into
// the exit library must not depend on which one it gets.
void zebError(void* object, unsigned long retCode, unsigned long opType,
              unsigned long reason, unsigned long position,
              unsigned long errorType, unsigned long line,
              const char* function, const char* version, const char* module,
              const char* detail);

// A place in the source: a file's base name and a line. A helper that
// reports for its callers takes the caller's place (ZEB_HERE written at the
// call), so that the report names where the failure was met.
struct ZebSourcePlace {
  const char* file;
  unsigned long line;
};
#define ZEB_HERE (ZebSourcePlace{__FILE_NAME__, __LINE__})

// Reports code (a ZebReason enumerator, whose name becomes the detail) from
// the named function at the place where.
#define ZEB_ERROR_AT(where, function, code, reason, severity)                  \
  zebError(nullptr, 10000 + static_cast<unsigned long>(code), 100, (reason), 0, \
           (severity), (where).line, (function), ZEB_VERSION, (where).file, #code)

// The same from this line.
#define ZEB_ERROR(function, code, reason, severity) \
  ZEB_ERROR_AT(ZEB_HERE, function, code, reason, severity)

#endif  // ZEB_FOUNDATION_BASE_ZEB_ERROR_H_
