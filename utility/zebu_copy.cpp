// COPY: the selected records of one log appended to another.
#include <stdio.h>

#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_unit.h"
#include "auditlog/zebu_steps.h"
#include "utility/zebu_commands.h"

namespace {

// Ends a copy that failed after both logs were opened: what the
// destination holds uncommitted is rolled back.
unsigned long Abandon(CLog& source, CLog& destination) {
  // Only what was added since the last commit is undone: records that an earlier sync point
  // committed stay in the destination.
  destination.Rollback();
  destination.RollbackClose();
  source.Close();
  return 0;
}

}  // namespace

// Both logs are opened only after the check that they differ, because OVERWRITE on the source
// itself would empty it before it was read.
unsigned long CCopyCommand::perform() {
  if (!startCommand()) return 0;
  CLog& source = *m_pSrcLog;
  CLog& destination = *m_pDestLog;
  switch (source.compare(&destination)) {
    case XBOOL_SAME:
      printf("(%s) cannot be copied to itself.\n", source.name());
      return 0;
    case XBOOL_DIFFERENT:
      break;
    default:
      return 0;
  }
  const bool overwrite = m_ulDestMode == ZEBU_DEST_OVERWRITE;
  printf("Destination profile: %s\n", overwrite ? "OVERWRITE" : "APPEND");

  CLogUnit* in = source.getLogUnit();
  CLogUnit* out = destination.getLogUnit();
  browseSource();
  if (!source.Open()) return 0;
  // The access mode has to be set before Open. A queue destination with APPEND keeps the mode it
  // already has.
  if (destination.medium() == ZEBU_MEDIUM_FILE)
    out->m_iAccess = overwrite ? ZEBU_FACCESS_OVERWRITE : ZEBU_FACCESS_APPEND;
  else if (overwrite)
    out->m_iAccess = (out->m_iAccess & ~ZEBU_QACCESS_APPEND) | ZEBU_QACCESS_SHARED | ZEBU_QACCESS_OVERWRITE;
  if (!destination.Open()) {
    source.Close();
    destination.Rollback();
    return 0;
  }

  uint32_t count = 0;
  for (;;) {
    unsigned char* record = source.getNextRecord(1);
    // Null stands for the end of the log as well as for a failure, and only zebuEndOfLog tells
    // them apart.
    if (record == nullptr) {
      if (!zebuEndOfLog(source)) return Abandon(source, destination);
      break;
    }
    if (zebuReadFailed(record)) return Abandon(source, destination);
    if (!validateLogRecord(record)) {
      displayMsg(2017);
      return Abandon(source, destination);
    }
    ++count;
    if ((m_ulReportLevel == REPORT_DETAIL || m_ulReportLevel == REPORT_SUMMARY) && !listRecord(record))
      return Abandon(source, destination);
    // The length travels in the log unit, not in the addRecord call, so it must be set anew for
    // each record.
    out->m_ulRecLen = in->m_ulRecLen;
    if (destination.addRecord(record) != 0) return Abandon(source, destination);
    zebuStep("copy:record");
    // With a sync point of 100, commits follow records 100, 200 and so on, and the last one after
    // the loop takes the rest. With 0 the whole copy is one unit of work; the test for 0 also
    // keeps the remainder from dividing by it.
    if (m_ulSyncPoint != 0 && count % m_ulSyncPoint == 0) {
      // The destination holds the records before the source lets go of
      // anything.
      if (!destination.Commit()) {
        printf("\nCopy: Commit DestLog Failed.\n");
        return Abandon(source, destination);
      }
      if (!source.Commit()) {
        printf("\nCopy: Commit SrcLog Failed.\n");
        // Abandon only closes the source, so its rollback has to be done here first.
        source.Rollback();
        return Abandon(source, destination);
      }
      destination.CycleIndex();
    }
  }
  if (m_ulReportLevel == REPORT_COUNT) printf("COPY record count: %u.\n", count);
  if (!destination.Commit()) return Abandon(source, destination);
  // The result of the copy rests on the destination's close alone; the source is closed in either
  // case.
  const unsigned long closed = destination.Close();
  source.Close();
  return closed ? 1 : 0;
}
