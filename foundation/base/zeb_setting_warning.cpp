// The report of a refused setting: the error report and the warning.
#include "foundation/base/zeb_setting_warning.h"

#include <string>

#include "foundation/base/zeb_log.h"

void ReportRefusedSetting(const SettingBounds& bounds, const char* text, const char* function,
                          ZebSourcePlace where) {
  const std::string detail = std::string("ZEBRC_FAILED_CONFIG ") + bounds.name;
  zebError(nullptr, 10000 + ZEBRC_FAILED_CONFIG, 100, 0, 0, ZEB_SEVERITY_WARNING, where.line,
           function, ZEB_VERSION, where.file, detail.c_str());
  const std::string warning = "Warning: " + RefusedSettingText(bounds, text);
  zebLogAndTell(0, warning.c_str(), where.file);
}
