// TRANSFER: the selected records of one log moved to another, also while
// watching a queue for new records.
#include <stdio.h>

#include <algorithm>

#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_unit.h"
#include "auditlog/zebu_steps.h"
#include "utility/zebu_commands.h"
#include "utility/zebu_signals.h"
#include "utility/zebu_stop.h"

namespace {

constexpr uint32_t kSlice = 60000;  // ms between STOP checks while watching

}  // namespace

unsigned long CTransferCommand::perform() {
  // Only a refused transfer stops the run: one that ran has reported its
  // own failures, and the run goes on with the next command, to end with 8.
  if (!startCommand()) {
    printf("\nTRANSFER where clause processing failed.\n");
    m_bFailedOnTheWay = true;
    return 1;
  }
  switch (m_pSrcLog->compare(m_pDestLog.get())) {
    case XBOOL_SAME:
      printf("(%s) cannot be transferred to itself.\n", m_pSrcLog->name());
      return 0;
    case XBOOL_DIFFERENT:
      break;
    default:
      return 0;
  }
  CLogUnit* in = m_pSrcLog->getLogUnit();
  if (m_pSrcLog->medium() == ZEBU_MEDIUM_QUEUE) {
    in->m_iAccess = ZEBU_QACCESS_REMOVE | ZEBU_QACCESS_SHARED;
    static_cast<CLogQ*>(in)->m_ulWaitInterval = m_ulWaitInterval;
  }
  // A watching transfer commits every record: a record the source gives up
  // is always on the destination already.
  if (m_ulWaitInterval != 0 && m_ulSyncPoint == 0) m_ulSyncPoint = 1;
  transfer();
  return 1;
}

void CTransferCommand::transfer() {
  CLog& source = *m_pSrcLog;
  CLog& destination = *m_pDestLog;
  CLogUnit* in = source.getLogUnit();
  CLogUnit* out = destination.getLogUnit();
  if (source.medium() == ZEBU_MEDIUM_FILE) in->m_iAccess = ZEBU_FACCESS_REMOVE;
  const bool queueOut = destination.medium() == ZEBU_MEDIUM_QUEUE;
  if (m_ulDestMode & ZEBU_DEST_OVERWRITE) {
    out->m_iAccess = queueOut ? ZEBU_QACCESS_OVERWRITE | ZEBU_QACCESS_SHARED
                              : (out->m_iAccess & ~ZEBU_FACCESS_APPEND) | ZEBU_FACCESS_OVERWRITE;
    printf("Destination profile: OVERWRITE.\n");
  } else {
    out->m_iAccess = queueOut ? ZEBU_QACCESS_APPEND | ZEBU_QACCESS_SHARED
                              : (out->m_iAccess & ~ZEBU_FACCESS_OVERWRITE) | ZEBU_FACCESS_APPEND;
    printf("Destination profile: APPEND.\n");
  }
  if (m_ulWaitInterval == ZEBU_WAIT_FOREVER) {
    printf("\nTRANSFER will watch (%s) indefinitely.\n", source.name());
  } else if (m_ulWaitInterval != 0) {
    const uint32_t s = m_ulWaitInterval / 1000;
    printf("\nTRANSFER will watch (%s) for:\n   days(%03u) hours(%02u) minutes(%02u) seconds(%02u).\n\n",
           source.name(), s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
  }
  fflush(stdout);

  if (!source.Open()) {
    printf("\nTRANSFER failed to open source log.\n");
    m_bFailedOnTheWay = true;
    return;
  }
  if (!destination.Open()) {
    printf("\nTRANSFER failed to open destination log.\n");
    m_bFailedOnTheWay = true;
    destination.Rollback();
    source.Close();
    return;
  }

  uint32_t count = 0;
  for (;;) {
    unsigned char* record = nullptr;
    const Read read = next(&record);
    if (read == Read::kStop) {
      printf("\nTRANSFER acknowledging STOP request.\n");
      destination.Close();
      source.Close();
      return;
    }
    if (read == Read::kFailed) return abandon(true);
    if (read == Read::kEnd) break;
    if (!validateLogRecord(record)) {
      displayMsg(2017);
      return abandon(false);
    }
    ++count;
    if ((m_ulReportLevel == REPORT_DETAIL || m_ulReportLevel == REPORT_SUMMARY) && !listRecord(record))
      return abandon(false);
    out->m_ulRecLen = in->m_ulRecLen;
    if (destination.addRecord(record) != 0) {
      abandon(true);
      printf("\nTRANSFER addRecord failed.\n");
      return;
    }
    zebuStep("transfer:record");
    if (m_ulSyncPoint != 0 && count % m_ulSyncPoint == 0) {
      if (!commitBoth()) return abandon(true);
      destination.CycleIndex();
    }
  }
  if (!commitBoth()) return abandon(true);
  if (m_ulReportLevel == REPORT_COUNT) printf("TRANSFER record count: %u.\n", count);
  // The source gives the records up only once the destination has them.
  if (!destination.Close()) {
    m_bFailedOnTheWay = true;
    source.Close();
    return;
  }
  if (source.medium() == ZEBU_MEDIUM_FILE && !writeBack()) m_bFailedOnTheWay = true;
  source.Close();
  if (m_ulWaitInterval != 0) printf("\nTRANSFER is ending watch on (%s).\n", source.name());
}

CTransferCommand::Read CTransferCommand::next(unsigned char** record) {
  if (stopRequested()) return Read::kStop;
  if (m_ulWaitInterval != 0) return watch(record);
  *record = m_pSrcLog->getNextRecord(1);
  if (*record == nullptr) return zebuEndOfLog(*m_pSrcLog) ? Read::kEnd : Read::kFailed;
  return zebuReadFailed(*record) ? Read::kFailed : Read::kRecord;
}

// Waits for the next record in slices of at most a minute, with a STOP
// check after each slice that brought nothing; the whole wait starts again
// with every record.
CTransferCommand::Read CTransferCommand::watch(unsigned char** record) {
  const bool forever = m_ulWaitInterval == ZEBU_WAIT_FOREVER;
  uint32_t slice = forever ? kSlice : std::min(m_ulWaitInterval, kSlice);
  uint32_t remaining = m_ulWaitInterval;
  CLogQ* queue = m_pSrcLog->medium() == ZEBU_MEDIUM_QUEUE ? static_cast<CLogQ*>(m_pSrcLog->getLogUnit()) : nullptr;
  if (queue != nullptr) queue->m_ulWaitInterval = slice;
  for (;;) {
    *record = m_pSrcLog->getNextRecord(1);
    if (*record != nullptr) return zebuReadFailed(*record) ? Read::kFailed : Read::kRecord;
    if (!zebuEndOfLog(*m_pSrcLog)) return Read::kFailed;
    if (!forever) {
      remaining -= slice;
      if (remaining == 0) return Read::kEnd;
      if (remaining < slice) {
        slice = remaining;
        if (queue != nullptr) queue->m_ulWaitInterval = slice;
      }
    }
    if (stopRequested()) return Read::kStop;
  }
}

// Commits the destination and then the source: a crash between the two
// leaves records twice, never none.
bool CTransferCommand::commitBoth() {
  if (!m_pDestLog->Commit()) return false;
  zebuStep("transfer:destination-committed");
  return m_pSrcLog->Commit() != 0;
}

// Ends a failed transfer; with rollback both logs undo what is not
// committed.
void CTransferCommand::abandon(bool rollback) {
  m_bFailedOnTheWay = true;
  if (rollback) {
    m_pSrcLog->Rollback();
    m_pSrcLog->RollbackClose();
    m_pDestLog->Rollback();
    m_pDestLog->RollbackClose();
  } else {
    m_pSrcLog->Close();
    m_pDestLog->Close();
  }
}

// Rewrites a file source with the records the transfer did not select, in
// their order: the rewrite replaces the file only once the kept records are
// on disk, and the signals that would end the process wait meanwhile.
bool CTransferCommand::writeBack() {
  CLog& source = *m_pSrcLog;
  CLogFile* unit = static_cast<CLogFile*>(source.getLogUnit());
  CLogUnit* kept = unit->m_pTmpLogFile;
  const uint32_t keptBytes = kept->m_ulRba;  // what the read put aside
  zebuHeldSignals held;
  if (!source.beginRewrite()) return false;
  if (!unit->ResetTmpLog()) {
    source.abortRewrite();
    return false;
  }
  kept->m_ulRecLen = 0;
  while (TMPLOGHDR* prefix = unit->restoreFiltered()) {
    unit->restoreRecsize(prefix);
    if (source.addRecord(reinterpret_cast<unsigned char*>(prefix) + sizeof(TMPLOGHDR)) != 0) {
      source.abortRewrite();
      return false;
    }
  }
  // The read back ends at the end of what was put aside, or it failed.
  if (kept->m_ulRba != keptBytes) {
    source.abortRewrite();
    return false;
  }
  return source.commitRewrite() != 0;
}
