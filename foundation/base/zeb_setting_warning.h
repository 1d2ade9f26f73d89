// The agents' report of a setting of their environment that is refused: the
// agents' channel of the settings table's warnings.
#ifndef ZEB_FOUNDATION_BASE_ZEB_SETTING_WARNING_H_
#define ZEB_FOUNDATION_BASE_ZEB_SETTING_WARNING_H_

#include "foundation/base/zeb_error.h"
#include "platform/settings/settings.h"

// Reports that text, the value of setting, was refused and its default
// used: the ZEBRC_FAILED_CONFIG report, from function at where, whose detail
// names the variable, the value, the bounds and the value used (the one
// line of the operator log, an error line as every report is), and the
// same as a warning on standard error. The setting is named by a literal
// of the table, checked as the build runs. why, when given, says why the
// value is refused in place of the form's check (what the reader found).
void ReportRefusedSetting(AnySetting setting, const char* text, const char* function,
                          ZebSourcePlace where, const char* why = nullptr);

// Reports so each setting that one of readers reads and whose value is
// refused: the agent's start says them all at once.
void ReportRefusedSettings(unsigned readers, const char* function, ZebSourcePlace where);

#endif  // ZEB_FOUNDATION_BASE_ZEB_SETTING_WARNING_H_
