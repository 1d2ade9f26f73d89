// zebuLogSettings: the settings that shape the audit logs the utility
// writes and reads (the size of a log unit, the number of units of a
// circular log, linear or circular logging) and the fixed settings of the
// live server source. The audit-log utility fills them from its
// configuration; the logs read them through CAuditLog::m_pCfg.
#ifndef ZEB_AUDITLOG_ZEBU_LOG_SETTINGS_H_
#define ZEB_AUDITLOG_ZEBU_LOG_SETTINGS_H_

#include <cstdint>

struct zebuLogSettings {
  static constexpr int32_t kDefaultLogSize = 0x100000;
  static constexpr int32_t kSmallestLogSize = 0x10000;

  int32_t nbytes = -1;
  int32_t logsize = kDefaultLogSize;
  int32_t lognum = 3;
  int32_t logging = 0;  // 0 linear, 1 circular
  int32_t replay = 1;
  int32_t logputs = 1;
  int32_t loggets = 1;
};

#endif  // ZEB_AUDITLOG_ZEBU_LOG_SETTINGS_H_
