// zebuConfiguration: the audit logs' settings (auditlog/zebu_log_settings.h)
// as the utility reads them. The run fills them from this host's node entry
// in the platform directory.
#ifndef ZEB_UTILITY_ZEBU_CONFIG_H_
#define ZEB_UTILITY_ZEBU_CONFIG_H_

#include <string>

#include "auditlog/zebu_log_settings.h"

class zebuConfiguration : public zebuLogSettings {
 public:
  zebuConfiguration();

  // Takes logsize, lognum and logging from the node entry that WYDNODENAME
  // names, read through the storage-queue client's directory interface: 1,
  // or 0 after message 2043 (the defaults stay).
  unsigned long loadFromDir();
  // Messages 1019 or 1020, then 1021.
  void echoConfig() const;
  // Fills the settings from the configuration file named by the INI path:
  // 1 when it was read, 0 when there is none or it cannot be opened.
  unsigned long loadFromINI();

  static unsigned long isYes(const char* text);
  // A copy without trailing blanks, line ends and NULs (free with delete[]).
  static char* CreateStrCopy(const char* text);
  // Copies text with its terminator when size holds it: 1; otherwise fills
  // size bytes with zeros: 0.
  static unsigned long getString(char* buffer, const char* text, unsigned size);
  // The error callback of the directory read.
  static unsigned long DirIntExceptionHandler(unsigned long rc, unsigned long opType,
                                              unsigned long reason, unsigned long, unsigned long,
                                              unsigned long line, const char* function,
                                              const char* version, const char* file,
                                              const char* errString);

  std::string iniPath;
};

#endif  // ZEB_UTILITY_ZEBU_CONFIG_H_
