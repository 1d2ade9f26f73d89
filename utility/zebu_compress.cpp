// COMPRESS: a log rewritten in place without what only replay needs from
// its selected records. The first pass keeps every record that stays in a
// temporary file; the second rewrites the log from it.
#include <string.h>

#include <new>

#include "auditlog/zebu_bytes.h"
#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_log_settings.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_unit.h"
#include "auditlog/zebu_secondary.h"
#include "auditlog/zebu_steps.h"
#include "utility/zebu_commands.h"
#include "utility/zebu_signals.h"

bool zebuCompressRecord(unsigned char* record) {
  LOGHDR hdr;
  memcpy(&hdr, record, sizeof hdr);
  unsigned char* detail = record + sizeof(LOGHDR);
  hdr.action &= ~LOG_ACTION_REPLAY;
  const uint32_t auditBytes = LoadWord(detail + LOG_DTL_AUDITBYTES);
  const uint64_t kept = uint64_t{hdr.ulSizeUserMsg} + hdr.ulSizeTagMsg;
  bool cut = false;
  if (auditBytes != 0xFFFFFFFF && auditBytes < kept) {
    cut = true;
    unsigned char* msg = detail + LOG_DTL_MSG;
    if (auditBytes < hdr.ulSizeUserMsg) {
      hdr.ulSizeUserMsg = auditBytes;
      hdr.ulSizeTagMsg = 0;
      StoreWord(msg + offsetof(WYDMSG_3, dataLength), auditBytes);
      StoreWord(msg + offsetof(WYDMSG_3, tagLength), 0);
    } else {
      hdr.ulSizeTagMsg = auditBytes - hdr.ulSizeUserMsg;
      StoreWord(msg + offsetof(WYDMSG_3, tagLength), hdr.ulSizeTagMsg);
    }
  }
  // The user bytes and then the tag bytes that stay lie where they were;
  // an outbound record's workflow copy goes from between detail and data.
  if (hdr.type == LOG_TYPE_PUT && hdr.ulSizeDtlHdr > LOG_PUT_DTL_SIZE) {
    memmove(detail + LOG_PUT_DTL_SIZE, detail + hdr.ulSizeDtlHdr,
            size_t{hdr.ulSizeUserMsg} + hdr.ulSizeTagMsg);
    hdr.ulSizeDtlHdr = LOG_PUT_DTL_SIZE;
  }
  memcpy(record, &hdr, sizeof hdr);
  return cut;
}

CCompressCommand::CCompressCommand() = default;
CCompressCommand::~CCompressCommand() = default;

unsigned long CCompressCommand::perform() {
  if (!startCommand()) return 0;
  CLog& source = *m_pSrcLog;
  source.getLogUnit()->m_iAccess =
      source.medium() == ZEBU_MEDIUM_FILE ? ZEBU_FACCESS_BROWSE : ZEBU_QACCESS_REMOVE;
  if (!source.Open()) return 0;
  unsigned long ok = 0;
  m_pTmpLog.reset(new (std::nothrow) CLogTmp(ZEBU_MEDIUM_FILE, &ok));
  if (!m_pTmpLog || !ok) {
    displayMsg(2014, "COMPRESS(LogTmpFile Object)", strerror(m_pTmpLog ? errno : ENOMEM));
    m_pTmpLog.reset();
    source.Rollback();
    source.RollbackClose();
    return 0;
  }
  if (!m_pTmpLog->Open()) {
    source.Rollback();
    source.RollbackClose();
    return 0;
  }
  if (!firstPass()) return fail();
  if (!fitsCircularLog()) return fail();
  return secondPass();
}

// Reads the whole log: every record that stays goes to the temporary log
// behind its position in the log. A queue's removals stay uncommitted
// until the rewrite commits them with the records written back.
unsigned long CCompressCommand::firstPass() {
  CLog& source = *m_pSrcLog;
  CLogUnit* unit = source.getLogUnit();
  for (;;) {
    unsigned char* record = source.getNextRecord(0);
    if (record == nullptr) return zebuEndOfLog(source) ? 1 : 0;
    if (zebuReadFailed(record)) return 0;
    if (!validateLogRecord(record)) {
      displayMsg(2017);
      return 0;
    }
    ++read_;
    if (CLogUnit::m_poFilter->evaluate(record)) {
      LOGHDR hdr;
      memcpy(&hdr, record, sizeof hdr);
      if (!(hdr.action & LOG_ACTION_AUDIT)) continue;  // kept for replay only
      if (zebuCompressRecord(record)) ++cut_;
    }
    TMPLOGHDR prefix{};
    prefix.lsnHigh = unit->m_oLsn.high();
    prefix.lsnLow = unit->m_oLsn.low();
    prefix.rba = static_cast<uint32_t>(source.getRba());
    prefix.lun = static_cast<uint32_t>(source.getLun());
    if (m_pTmpLog->addRecord(prefix, record) != 0) return 0;
    ++written_;
    LOGHDR hdr;
    memcpy(&hdr, record, sizeof hdr);
    keptLengths_.push_back(static_cast<uint32_t>(logRecordLength(hdr)));
  }
}

// A circular log takes back only what its units hold: the records are
// packed as its appends pack them, and a rewrite that would wrap (and so
// drop the oldest of them) is refused.
bool CCompressCommand::fitsCircularLog() const {
  if (dynamic_cast<const CLogCircular*>(m_pSrcLog.get()) == nullptr) return true;
  const zebuLogSettings& config = *CAuditLog::m_pCfg;
  const uint64_t unitSize = static_cast<uint32_t>(config.logsize);
  const uint64_t units = static_cast<uint32_t>(config.lognum);
  uint64_t used = 0, unitsUsed = 1, total = 0;
  for (uint32_t length : keptLengths_) {
    total += length;
    if (used != 0 && used + length > unitSize) {
      ++unitsUsed;
      used = 0;
    }
    used += length;
  }
  if (unitsUsed <= units) return true;
  char kept[24], count[24], size[24], capacity[24];
  snprintf(kept, sizeof kept, "%llu", static_cast<unsigned long long>(total));
  snprintf(count, sizeof count, "%llu", static_cast<unsigned long long>(units));
  snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(unitSize));
  snprintf(capacity, sizeof capacity, "%llu", static_cast<unsigned long long>(units * unitSize));
  displayMsg(2047, kept, m_pSrcLog->name(), count, size, capacity);
  return false;
}

// Rewrites the log from the temporary log, in the records' order; the log
// is replaced only once everything is written.
unsigned long CCompressCommand::secondPass() {
  CLog& source = *m_pSrcLog;
  CLogUnit* unit = source.getLogUnit();
  zebuHeldSignals held;
  if (!source.beginRewrite()) return fail();
  if (!m_pTmpLog->Reset()) {
    source.abortRewrite();
    return fail();
  }
  CLogUnit* tmp = m_pTmpLog->getLogUnit();
  tmp->m_ulRecLen = 0;
  for (;;) {
    unsigned char* kept = m_pTmpLog->getNextRecord(0);
    if (kept == nullptr) break;
    ++writtenBack_;
    TMPLOGHDR prefix;
    memcpy(&prefix, kept, sizeof prefix);
    unsigned char* record = kept + sizeof(TMPLOGHDR);
    if (m_ulReportLevel == REPORT_DETAIL || m_ulReportLevel == REPORT_SUMMARY)
      printLogRecord(stdout, record, CLsn(prefix.lsnHigh, prefix.lsnLow), prefix.rba, prefix.lun);
    unit->m_ulRecLen = tmp->m_ulRecLen - sizeof(TMPLOGHDR);
    if (source.addRecord(record) != 0) {
      source.abortRewrite();
      return fail();
    }
    zebuStep("compress:record");
  }
  if (writtenBack_ != written_) {  // the temporary log could not be read back
    source.abortRewrite();
    return fail();
  }
  char removed[16], compressed[16], total[16];
  snprintf(removed, sizeof removed, "%u", read_ - written_);
  snprintf(compressed, sizeof compressed, "%u", cut_);
  snprintf(total, sizeof total, "%u", read_);
  displayMsg(1010, removed, compressed, total);
  if (m_ulReportLevel == REPORT_COUNT) printf("COMPRESS record count: %u.\n", writtenBack_);
  m_pTmpLog->Close();
  if (!source.commitRewrite()) return fail();
  return source.Close() ? 1 : 0;
}

// Leaves the log as it was: a queue gets back what the first pass took.
unsigned long CCompressCommand::fail() {
  if (m_pTmpLog) m_pTmpLog->Close();
  m_pSrcLog->Rollback();
  m_pSrcLog->RollbackClose();
  return 0;
}
