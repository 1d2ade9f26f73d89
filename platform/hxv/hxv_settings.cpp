// Reading the HTTP library's numeric settings.
#include "platform/hxv/hxv_settings.h"

#include <cstdlib>
#include <cstring>

#include "platform/fep/osv1.h"

TRC1_Unit hxvTrace("HXV1");

bool HxvSetting(const char* name, uint32_t minimum, uint32_t maximum, uint32_t defaultValue,
                uint32_t* value) {
  const char* text = OSV1_GetEnv(name, nullptr);
  if (text == nullptr) {
    *value = defaultValue;
    return true;
  }
  if (*text == '\0' || strspn(text, "0123456789") != strlen(text) || strlen(text) > 10)
    return false;
  unsigned long long number = strtoull(text, nullptr, 10);
  if (number < minimum || number > maximum) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}
