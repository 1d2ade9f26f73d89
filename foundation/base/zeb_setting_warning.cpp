// The report of a refused setting: one line in the log, one on standard
// error.
#include "foundation/base/zeb_setting_warning.h"

#include <cstdio>
#include <string>

#include "foundation/base/zeb_log.h"
#include "platform/settings/settings.h"

namespace {

// ReportRefusedSetting of a setting that is found as the program runs.
void Report(const SettingSpec& setting, const char* text, const char* function,
            ZebSourcePlace where, const char* why = nullptr) {
  const std::string refused = RefusedSettingText(setting, text, why);
  const std::string detail = "ZEBRC_FAILED_CONFIG " + refused;
  zebError(nullptr, 10000 + ZEBRC_FAILED_CONFIG, 100, 0, 0, ZEB_SEVERITY_WARNING, where.line,
           function, ZEB_VERSION, where.file, detail.c_str());
  fprintf(stderr, "%s: Warning: %s\n", program_invocation_short_name, refused.c_str());
  fflush(stderr);
}

}  // namespace

void ReportRefusedSetting(AnySetting setting, const char* text, const char* function,
                          ZebSourcePlace where, const char* why) {
  Report(*setting.spec, text, function, where, why);
}

void ReportRefusedSettings(unsigned readers, const char* function, ZebSourcePlace where) {
  ForEachRefusedSetting(readers, [&](const SettingSpec& setting, const char* text) {
    Report(setting, text, function, where);
  });
}
