// The report of a refused or failed automation command.
#include "agent/command_report.h"

#include "foundation/base/zeb_error.h"

// Joins codeName and context with a blank, or uses codeName alone when context is empty, and logs
// it at the caller's place: code 27 becomes message 10027.
uint32_t ReportCommand(ZebSourcePlace where, const char* function, unsigned code,
                       const char* codeName, const std::string& context) {
  const std::string detail = context.empty() ? std::string(codeName) : codeName + (" " + context);
  zebError(nullptr, 10000 + code, 100, 0, 0, ZEB_SEVERITY_ERROR, where.line, function,
           ZEB_VERSION, where.file, detail.c_str());
  return code;
}
