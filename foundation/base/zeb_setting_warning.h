// The agents' report of a setting of their environment that is refused: the
// agents' channel of the settings table's warnings.
#ifndef ZEB_FOUNDATION_BASE_ZEB_SETTING_WARNING_H_
#define ZEB_FOUNDATION_BASE_ZEB_SETTING_WARNING_H_

#include "foundation/base/zeb_error.h"
#include "platform/settings/settings.h"

// Reports that text, the value of setting, was refused and its default
// used: the ZEBRC_FAILED_CONFIG report whose detail names the variable (an
// error line of the operator log, as every report is), from function at
// where, and a warning that names the value, the bounds and the default,
// logged as information and told on standard error. The setting is named
// by a literal of the table, checked as the build runs.
void ReportRefusedSetting(AnySetting setting, const char* text, const char* function,
                          ZebSourcePlace where);

// Reports so each number setting that one of readers reads and whose value
// is refused: the agent's start says them all at once.
void ReportRefusedSettings(unsigned readers, const char* function, ZebSourcePlace where);

#endif  // ZEB_FOUNDATION_BASE_ZEB_SETTING_WARNING_H_
