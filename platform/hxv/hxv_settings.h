// The HTTP library's settings and its trace unit.
#ifndef ZEB_PLATFORM_HXV_HXV_SETTINGS_H_
#define ZEB_PLATFORM_HXV_HXV_SETTINGS_H_

#include <cstdint>

#include "platform/fep/trc1.h"

extern TRC1_Unit hxvTrace;

// A flow trace of the library, formatted only when its unit asks for it.
#define HXV_TRACE(...)                                                     \
  do {                                                                     \
    if (hxvTrace.On(TRC1_LEVEL_FLOW)) TRC1_Printf(hxvTrace, __LINE__, __VA_ARGS__); \
  } while (0)

// The decimal value of the environment variable name, between minimum and
// maximum; defaultValue when it is not set; false when it is set to anything
// else.
bool HxvSetting(const char* name, uint32_t minimum, uint32_t maximum, uint32_t defaultValue,
                uint32_t* value);

#endif  // ZEB_PLATFORM_HXV_HXV_SETTINGS_H_
