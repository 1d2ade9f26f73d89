// Process set-up for the System V objects: key-file settings, and the boot
// time read once.
#include "foundation/sysv/zeb_platform.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/base/zeb_error.h"
#include "foundation/process/zeb_boot_time.h"
#include "foundation/sysv/zeb_key.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "platform/settings/settings.h"

ZEB_TRACE_UNIT("ZEB.platform")

namespace {

// Sets KeyFilePrefix; returns 0 when ZEB_KEYFILEPREFIX is refused (a
// refused value never falls back to the default prefix, whose agent is
// another's).
int SetPrefix(int isVesk) {
  if (SettingRefused("ZEB_KEYFILEPREFIX")) {
    KeyFilePrefix = nullptr;
    ZEB_FLOW("Key file prefix refused");
    return 0;
  }
  const char* value = SettingText("ZEB_KEYFILEPREFIX");
  if (value == nullptr) {
    KeyFilePrefix = isVesk ? ".veskuvo" : ".diruvo";
    ZEB_FLOW("Default key file prefix");
    return 1;
  }
  const char* suffix = isVesk ? "_veskuvo" : "_diruvo";
  // The table takes a name without "/" that fits with either suffix.
  static_assert(FindSetting("ZEB_KEYFILEPREFIX")->most + sizeof "_veskuvo" <= ZEB_KEY_PREFIX_SIZE);
  size_t length = strlen(value);
  memcpy(KeyFilePrefixStorage, value, length);
  memcpy(KeyFilePrefixStorage + length, suffix, strlen(suffix) + 1);
  KeyFilePrefix = KeyFilePrefixStorage;
  ZEB_FLOW("Unique key file prefix = %s", KeyFilePrefix);
  return 1;
}

}  // namespace

unsigned PlatformInitialize(const char* name, int isVesk) {
  ZEB_ENTRY("PlatformInitialize");
  ZEB_ARGS("name = %s, isVesk = %d", name != nullptr ? name : "", isVesk);
  KeyFileId = static_cast<int8_t>(SettingNumber("ZEB_KEYFILEID"));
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
