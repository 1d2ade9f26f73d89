// The exit library's error report and the hooks it supplies to the
// foundation.
#include "exit/exit_error.h"

#include <new>

#include "exit/exit_info.h"
#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEBS.error")

namespace {

constexpr unsigned long kOperationBase = 0x10400;
constexpr unsigned long kOperationLast = 254;
constexpr unsigned long kOperationOther = 0x104FF;

const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void zebError(void* object, unsigned long retCode, unsigned long opType, unsigned long reason,
              unsigned long position, unsigned long errorType, unsigned long line,
              const char* function, const char* version, const char* module, const char* detail) {
  ZEB_FLOW(
      "zebError: retCode = %lu, opType = %lu, reason = %lu, position = %lu, "
      "errorType = %lu, line = %lu, function = %s, version = %s, module = %s, detail = %s",
      retCode, opType, reason, position, errorType, line, Text(function), Text(version),
      Text(module), Text(detail));
  // Errors reach the platform only from an exit in blocking mode; warnings
  // and reports without an ExitInfo are traced only.
  ExitInfo* exitInfo = ExitInfo::FromObject(object);
  if (exitInfo == nullptr || errorType == ZEB_SEVERITY_WARNING || exitInfo->blocking != 1) return;
  const WYDFUNCTIONS* callbacks = exitInfo->callbacks;
  if (callbacks == nullptr || callbacks->error == nullptr) return;
  unsigned long operation = opType > kOperationLast ? kOperationOther : kOperationBase + opType;
  callbacks->error(retCode, operation, reason, position, errorType, line, function, version, module,
                   detail);
}

SingleUserItem* AllocItem() { return new (std::nothrow) SingleUserItem(); }

// The exit library starts no processes on platform subsystems.
unsigned long StartProcessOnSubsystem(const char*, const char*, ZebCommand*) {
  return ZEB_NO_SUBSYSTEM;
}
