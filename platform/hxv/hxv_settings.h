// The HTTP library's trace unit.
#ifndef ZEB_PLATFORM_HXV_HXV_SETTINGS_H_
#define ZEB_PLATFORM_HXV_HXV_SETTINGS_H_

#include "platform/fep/trc1.h"

extern TRC1_Unit hxvTrace;

// A flow trace of the library, formatted only when its unit asks for it.
#define HXV_TRACE(...)                                                     \
  do {                                                                     \
    if (hxvTrace.On(TRC1_LEVEL_FLOW)) TRC1_Printf(hxvTrace, __LINE__, __VA_ARGS__); \
  } while (0)

#endif  // ZEB_PLATFORM_HXV_HXV_SETTINGS_H_
