// The machine's last boot, against which a process's records are judged.
#ifndef ZEB_FOUNDATION_PROCESS_ZEB_BOOT_TIME_H_
#define ZEB_FOUNDATION_PROCESS_ZEB_BOOT_TIME_H_

#include "platform/wyd/wyd_types.h"

// The machine's last boot; {0, 0} when it cannot be read. Set once per
// process by PlatformInitialize.
extern WYDTIMESTAMP BootTime;

// The boot record of the login accounting database, or else the kernel's
// boot time (containers have no boot record); {0, 0} when neither is read.
WYDTIMESTAMP ReadBootTime();

#endif  // ZEB_FOUNDATION_PROCESS_ZEB_BOOT_TIME_H_
