// The machine's last boot.
#include "foundation/process/zeb_boot_time.h"

#include <utmpx.h>

#include <cstring>
#include <ctime>

// Finds the boot time in the accounting database, or else computes it as the wall clock minus the
// time since boot.
WYDTIMESTAMP BootTime = {0, 0};

WYDTIMESTAMP ReadBootTime() {
  WYDTIMESTAMP boot = {0, 0};
  struct utmpx wanted;
  memset(&wanted, 0, sizeof wanted);
  wanted.ut_type = BOOT_TIME;
  setutxent();
  const struct utmpx* record = getutxid(&wanted);
  if (record != nullptr) {
    boot.seconds = static_cast<uint32_t>(record->ut_tv.tv_sec);
    boot.milliseconds = static_cast<uint32_t>(record->ut_tv.tv_usec / 1000);
  }
  endutxent();
  // The pointer is only compared with null here; its fields were copied before endutxent.
  if (record != nullptr) return boot;

  struct timespec now, up;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || clock_gettime(CLOCK_BOOTTIME, &up) != 0)
    return boot;
  // The nanosecond difference may be negative: 1000.2 s less 400.7 s gives 600000 - 500 = 599500
  // ms, stored as 599 s and 500 ms.
  long long ms = (now.tv_sec - up.tv_sec) * 1000LL + (now.tv_nsec - up.tv_nsec) / 1000000;
  if (ms > 0) {
    boot.seconds = static_cast<uint32_t>(ms / 1000);
    boot.milliseconds = static_cast<uint32_t>(ms % 1000);
  }
  return boot;
}
