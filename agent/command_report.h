// The report of an automation command that was refused or failed: an error
// report (message 10000 + code) whose detail is the code's name, a blank and
// what the command concerned (its words, an element or a queue name), so
// that the log says which command it was.
#ifndef ZEB_AGENT_COMMAND_REPORT_H_
#define ZEB_AGENT_COMMAND_REPORT_H_

#include <cstdint>
#include <string>

// Reports code from function at line; returns code.
uint32_t ReportCommand(const char* function, unsigned code, const char* codeName,
                       const std::string& context, unsigned long line);

// The usual form: the code's enumerator name is its name.
#define ZEB_REPORT_COMMAND(function, code, context) \
  ReportCommand((function), (code), #code, (context), __LINE__)

#endif  // ZEB_AGENT_COMMAND_REPORT_H_
