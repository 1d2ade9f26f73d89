// The agents' report of a numeric setting of their environment that is out
// of its bounds.
#ifndef ZEB_FOUNDATION_BASE_ZEB_SETTING_WARNING_H_
#define ZEB_FOUNDATION_BASE_ZEB_SETTING_WARNING_H_

#include "foundation/base/zeb_bounded_setting.h"
#include "foundation/base/zeb_error.h"

// Reports that text, the value of the setting, was refused and its default
// used: the ZEBRC_FAILED_CONFIG report whose detail names the variable (an
// error line of the operator log, as every report is), from function at
// where, and a warning that names the value, the bounds and the default,
// logged as information and told on standard error.
void ReportRefusedSetting(const SettingBounds& bounds, const char* text, const char* function,
                          ZebSourcePlace where);

#endif  // ZEB_FOUNDATION_BASE_ZEB_SETTING_WARNING_H_
