// The report of a refused setting: the error report and the warning.
#include "foundation/base/zeb_setting_warning.h"

#include <string>

#include "foundation/base/zeb_log.h"
#include "platform/settings/settings.h"

namespace {

// ReportRefusedSetting of a setting that is found as the program runs.
void Report(const SettingSpec& setting, const char* text, const char* function,
            ZebSourcePlace where) {
  const std::string detail = std::string("ZEBRC_FAILED_CONFIG ") + setting.name;
  zebError(nullptr, 10000 + ZEBRC_FAILED_CONFIG, 100, 0, 0, ZEB_SEVERITY_WARNING, where.line,
           function, ZEB_VERSION, where.file, detail.c_str());
  const std::string warning = "Warning: " + RefusedSettingText(setting, text);
  zebLogAndTell(0, warning.c_str(), where.file);
}

}  // namespace

void ReportRefusedSetting(AnySetting setting, const char* text, const char* function,
                          ZebSourcePlace where) {
  Report(*setting.spec, text, function, where);
}

void ReportRefusedSettings(unsigned readers, const char* function, ZebSourcePlace where) {
  ForEachRefusedSetting(readers, [&](const SettingSpec& setting, const char* text) {
    Report(setting, text, function, where);
  });
}
