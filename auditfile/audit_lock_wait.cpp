// Reading ZEBU_LOCK_WAIT.
#include "auditfile/audit_lock_wait.h"

#include "platform/settings/settings.h"

// Converts the setting's text to nanoseconds plus any warning, and keeps one such result for the
// whole process.
AuditLockWait auditReadLockWait(const char* text) {
  const SettingSpec& setting = *FindSetting("ZEBU_LOCK_WAIT");
  const SettingValue read = ReadSetting(setting, text);
  // Widened before multiplying: 10,000 ms becomes 10,000,000,000 ns, which 32 bits cannot hold.
  return {static_cast<int64_t>(read.value) * 1'000'000,
          read.refused ? "Warning: " + RefusedSettingText(setting, text) : ""};
}

const AuditLockWait& auditLockWait() {
  // Concurrent first callers wait for this single initialization.
  static const AuditLockWait wait = auditReadLockWait(SettingText("ZEBU_LOCK_WAIT"));
  return wait;
}
