// The report of an automation command that was refused or failed: an error
// report (message 10000 + code) whose detail is the code's name, a blank and
// what the command concerned (its words, an element or a queue name), so
// that the log says which command it was.
#ifndef ZEB_AGENT_COMMAND_REPORT_H_
#define ZEB_AGENT_COMMAND_REPORT_H_

#include <cstdint>
#include <string>

#include "foundation/base/zeb_error.h"

// Reports code from function at the caller's place where; returns code.
uint32_t ReportCommand(ZebSourcePlace where, const char* function, unsigned code,
                       const char* codeName, const std::string& context);

// The usual form: the code's enumerator name is its name.
#define ZEB_REPORT_COMMAND(function, code, context) \
  ReportCommand(ZEB_HERE, (function), (code), #code, (context))

#endif  // ZEB_AGENT_COMMAND_REPORT_H_
