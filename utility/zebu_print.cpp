// PRINT and DELETE.
#include <stdio.h>

#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"
#include "utility/zebu_commands.h"

// Walks the source log one record at a time, validating each and listing it if the report level
// asks, and removes a log for DELETE; each perform returns 1 for success and 0 for failure, which
// decides whether the run goes on.
unsigned long CPrintCommand::perform() {
  if (!startCommand()) return 0;
  CLog& source = *m_pSrcLog;
  browseSource();
  fflush(stdout);
  if (!source.Open()) return 0;

  uint32_t count = 0;
  unsigned long result = 1;
  for (;;) {
    unsigned char* record = source.getNextRecord(1);
    // A null record ends the walk either way; zebuEndOfLog tells a normal end from an early one,
    // which fails the command.
    if (record == nullptr) {
      if (!zebuEndOfLog(source)) result = 0;
      break;
    }
    if (zebuReadFailed(record)) {
      source.Close();
      return 0;
    }
    if (!validateLogRecord(record)) {
      displayMsg(2017);
      result = 0;
      break;
    }
    ++count;
    if ((m_ulReportLevel == REPORT_DETAIL || m_ulReportLevel == REPORT_SUMMARY) && !listRecord(record)) {
      result = 0;
      break;
    }
  }
  if (m_ulReportLevel == REPORT_COUNT) printf("PRINT record count: %u.\n", count);
  source.Close();
  return result;
}

unsigned long CDeleteCommand::perform() {
  printPreamble();
  const unsigned long result = m_pSrcLog->DeleteAndReportError();
  displayMsg(result ? 1014 : 1015, m_pSrcLog->name());
  return result ? 1 : 0;
}
