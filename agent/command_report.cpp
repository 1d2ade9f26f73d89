// The report of a refused or failed automation command.
#include "agent/command_report.h"

#include "foundation/zeb_error.h"

uint32_t ReportCommand(const char* function, unsigned code, const char* codeName,
                       const std::string& context, unsigned long line) {
  const std::string detail = context.empty() ? std::string(codeName) : codeName + (" " + context);
  zebError(nullptr, 10000 + code, 100, 0, 0, ZEB_SEVERITY_ERROR, line, function, ZEB_VERSION,
           __FILE_NAME__, detail.c_str());
  return code;
}
