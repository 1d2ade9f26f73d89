// The HTTP library's trace unit.
#include "platform/hxv/hxv_settings.h"

TRC1_Unit hxvTrace("HXV1");
