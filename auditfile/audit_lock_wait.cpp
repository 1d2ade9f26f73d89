// Reading ZEBU_LOCK_WAIT.
#include "auditfile/audit_lock_wait.h"

#include <cstdlib>

#include "foundation/base/zeb_bounded_setting.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEBU.lockwait")

namespace {

constexpr SettingBounds kBounds = {"ZEBU_LOCK_WAIT", 0, 3'600'000, 10'000};

}  // namespace

AuditLockWait auditReadLockWait(const char* text) {
  int refused = 0;
  const long long millis = ReadStrictBoundedSetting(zebTraceUnit, kBounds, text, &refused);
  return {int64_t(millis) * 1'000'000, refused != 0 ? "Warning: " + RefusedSettingText(kBounds, text) : ""};
}

const AuditLockWait& auditLockWait() {
  static const AuditLockWait wait = auditReadLockWait(getenv("ZEBU_LOCK_WAIT"));
  return wait;
}
