// Reading a numeric attribute within its bounds.
#include "foundation/base/zeb_bounded_setting.h"

#include <cstdlib>

#include "foundation/base/zeb_trace.h"

// Turns an attribute's text into a number within its bounds, or into the fallback, which is
// returned without a range test of its own; missing text counts as a default, not as a refusal.
long long ReadBoundedSetting(TRC1_Unit& unit, const SettingBounds& bounds, const char* text,
                             int* refused) {
  *refused = 0;
  if (text == nullptr || *text == '\0') {
    ZEB_FLOW_IN(unit, "%s Def Value = %lld", bounds.name, bounds.fallback);
    ZEB_FLOW_IN(unit, "No value so defaulting");
    return bounds.fallback;
  }
  long long value = strtoll(text, nullptr, 10);
  // Replaced before the range test, so it passes even below the minimum: with bounds 0 to 500,
  // "-1" yields 500.
  if (value == -1) value = bounds.maximum;
  if (value < bounds.minimum || value > bounds.maximum) {
    ZEB_FLOW_IN(unit, "%s Min Value = %lld", bounds.name, bounds.minimum);
    ZEB_FLOW_IN(unit, "%s Max Value = %lld", bounds.name, bounds.maximum);
    ZEB_FLOW_IN(unit, "%s Def Value = %lld", bounds.name, bounds.fallback);
    ZEB_FLOW_IN(unit, "Value %lld out of range so defaulting", value);
    *refused = 1;
    return bounds.fallback;
  }
  ZEB_FLOW_IN(unit, "%s Value = %lld", bounds.name, value);
  return value;
}
