// The utility's messages where they meet the platform's client toolkit: the
// copy of a message to the user log and the text of a toolkit error.
#include <stdio.h>
#include <string.h>

#include "auditlog/zebu_messages.h"
#include "platform/wyd/wyd_toolkit.h"

namespace {

// The log data handed to the write-log call; only its text changes.
WYDLOGDATA LogData = {{'Y', 'D', 'L', 'D'}, 1, 0, 4, 0, {0, 0, 0, 0}, nullptr};

}  // namespace

void zebuWriteUserLog(const char* text) {
  LogData.text = text;
  wydWriteLog(&LogData);
}

char* zebuFormatError(char* buffer, const WYDERROR* error) {
  static WYDERROR last;
  if (error == nullptr) {
    wydGetLastError(&last);
    error = &last;
  }
  buffer[0] = '\0';
  if (error->flags & WYD_ERROR_RC_VALID) snprintf(buffer, ZEBU_ERROR_TEXT_SIZE, "%u", error->returnCode);
  if (error->flags & WYD_ERROR_REASON_VALID) {
    size_t used = strlen(buffer);
    snprintf(buffer + used, ZEBU_ERROR_TEXT_SIZE - used, ":%u", error->reason);
  }
  return buffer;
}
