// Process set-up for the System V objects: key-file settings and boot time.
#include "foundation/sysv/zeb_platform.h"

#include <utmpx.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/base/zeb_error.h"
#include "foundation/sysv/zeb_key.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.platform")

WYDTIMESTAMP BootTime = {0, 0};

namespace {

// Sets KeyFilePrefix; returns 0 when ZEB_KEYFILEPREFIX is refused.
int SetPrefix(int isVesk) {
  const char* value = getenv("ZEB_KEYFILEPREFIX");
  if (value == nullptr) {
    KeyFilePrefix = isVesk ? ".veskuvo" : ".diruvo";
    ZEB_FLOW("Default key file prefix");
    return 1;
  }
  const char* suffix = isVesk ? "_veskuvo" : "_diruvo";
  // The prefix names files directly in the key-file folder.
  if (strchr(value, '/') != nullptr || strlen(value) + strlen(suffix) >= ZEB_KEY_PREFIX_SIZE) {
    KeyFilePrefix = nullptr;
    ZEB_FLOW("Key file prefix %s refused", value);
    return 0;
  }
  size_t length = strlen(value);
  memcpy(KeyFilePrefixStorage, value, length);
  memcpy(KeyFilePrefixStorage + length, suffix, strlen(suffix) + 1);
  KeyFilePrefix = KeyFilePrefixStorage;
  ZEB_FLOW("Unique key file prefix = %s", KeyFilePrefix);
  return 1;
}

// The boot record of the login accounting database, or else the kernel's
// boot time (containers have no boot record).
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
  if (record != nullptr) return boot;

  struct timespec now, up;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || clock_gettime(CLOCK_BOOTTIME, &up) != 0)
    return boot;
  long long ms = (now.tv_sec - up.tv_sec) * 1000LL + (now.tv_nsec - up.tv_nsec) / 1000000;
  if (ms > 0) {
    boot.seconds = static_cast<uint32_t>(ms / 1000);
    boot.milliseconds = static_cast<uint32_t>(ms % 1000);
  }
  return boot;
}

}  // namespace

unsigned PlatformInitialize(const char* name, int isVesk) {
  ZEB_ENTRY("PlatformInitialize");
  ZEB_ARGS("name = %s, isVesk = %d", name != nullptr ? name : "", isVesk);
  const char* id = getenv("ZEB_KEYFILEID");
  KeyFileId = static_cast<int8_t>(id != nullptr ? atoi(id) & 0xff : 0x52);
  unsigned rc = 0;
  if (SetPrefix(isVesk)) {
    ZEB_FLOW("[%d]:%s", KeyFileId, KeyFilePrefix);
    Gleen();
  } else {
    ZEB_ERROR("PlatformInitialize", ZEBRC_FAILED_CONFIG, 0, ZEB_SEVERITY_ERROR);
    rc = ZEBRC_FAILED_CONFIG;
  }
  BootTime = ReadBootTime();
  TimePrint("Boot Time %s", &BootTime);
  return rc;
}

int GetLastError() { return errno; }
