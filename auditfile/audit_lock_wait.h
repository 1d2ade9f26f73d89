// The bound of every wait of the audit logs' users for what another process
// holds (a log's lock, a log folder's): ZEBU_LOCK_WAIT
// milliseconds, read once per process with the table of the settings
// that the agents use. A value that is not one whole number from 0 to
// 3,600,000 (-1: the most) takes the default, 10,000, and the refusal (the
// value, the bounds and the default used) is said as a warning: by the
// plug-in through the platform's error callback, by zebualu as a message.
#ifndef ZEB_AUDITFILE_AUDIT_LOCK_WAIT_H_
#define ZEB_AUDITFILE_AUDIT_LOCK_WAIT_H_

#include <cstdint>
#include <string>

struct AuditLockWait {
  int64_t nanos;
  std::string refused;  // the warning for a refused value; empty when none was
};

// What text, the setting's value (null: not set), gives.
AuditLockWait auditReadLockWait(const char* text);

// The process's bound, read from its environment at the first call.
const AuditLockWait& auditLockWait();

#endif  // ZEB_AUDITFILE_AUDIT_LOCK_WAIT_H_
