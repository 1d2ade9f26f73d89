// The agents' error report: a trace and an error line in the framework log.
#include "foundation/base/zeb_error.h"

#include <string>

#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_trace.h"

// Reports a failure twice: the trace gets every value except the object, while the log gets one
// line with the reason, return code and detail, plus the source place.
ZEB_TRACE_UNIT("ZEB.error")

void zebError(void*, unsigned long retCode, unsigned long opType,
              unsigned long reason, unsigned long position,
              unsigned long errorType, unsigned long line,
              const char* function, const char* version, const char* module,
              const char* detail) {
  // Nulls become empty texts because the string building below would be undefined on a null
  // pointer.
  if (function == nullptr) function = "";
  if (version == nullptr) version = "";
  if (module == nullptr) module = "";
  if (detail == nullptr) detail = "";
  ZEB_FLOW("Module(%s) Line(%lu) Function(%s) Version(%s)", module, line,
           function, version);
  ZEB_FLOW("ErrorType(%lu) OpType(%lu) Pos(%lu), Reason(%lu) RetCode(%lu)",
           errorType, opType, position, reason, retCode);
  ZEB_FLOW("Detail(%s)", detail);
  // Reason 2, code 10005 and detail X give "Reason(2) RetCode(10005) Detail(X)"; the severity
  // appears only in the trace.
  std::string text = "Reason(" + std::to_string(reason) + ") RetCode(" +
                     std::to_string(retCode) + ") Detail(" + detail + ")";
  std::string where = std::string(module) + " " + std::to_string(line);
  zebLog(1, text.c_str(), where.c_str());
}
