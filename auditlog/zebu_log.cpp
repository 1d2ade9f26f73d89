// The base log, the directory-aware log, the primary log and the temporary
// log.
#include "auditlog/zebu_log.h"

#include <errno.h>
#include <string.h>

#include <new>

#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_unit.h"
#include "auditlog/zebu_string.h"

// Gives every log its unit and the behaviour that the concrete logs inherit. The constructors that
// take ok make the unit for the medium, and reads, resets and renames then go through that unit,
// so a log is usable only once construction gave ok 1. The sequence number lives in the unit, and
// the helpers here keep it in step with the unit's offset.
zebuLogSettings* CAuditLog::m_pCfg = nullptr;
RWCString* CAuditLog::m_prsVeskLogRoot = nullptr;

CLog::CLog(int medium) : m_iMedium(medium) {}

CLog::CLog(int medium, unsigned long* ok) : m_iMedium(medium) { makeUnit(ok, false); }

void CLog::makeUnit(unsigned long* ok, bool temporary) {
  if (m_iMedium == ZEBU_MEDIUM_FILE) {
    m_pUnit.reset(temporary ? new (std::nothrow) CLogTmpFile : new (std::nothrow) CLogFile);
  } else {
    // Queue units get ok in their constructor and set it themselves; only a failed allocation
    // falls through to the last line, which makes it 0.
    m_pUnit.reset(temporary ? new (std::nothrow) CLogTmpQ(ok) : new (std::nothrow) CLogQ(ok));
    if (m_pUnit && *ok != 1) return;  // the queue unit has reported why
  }
  *ok = m_pUnit ? 1 : 0;
}

CLog::~CLog() = default;

unsigned long CLog::DeleteAndReportError() {
  printf("\nDeletion not supported.\n");
  return 0;
}

unsigned long CLog::beginRewrite() {
  displayMsg(2014, "beginRewrite", strerror(ENOTSUP));
  return 0;
}

unsigned long CLog::commitRewrite() {
  displayMsg(2014, "commitRewrite", strerror(ENOTSUP));
  return 0;
}

std::string CLog::target(bool* folder) const {
  *folder = false;
  return m_sName;
}

unsigned long CLog::Reset() {
  setUnitLsn(CLsn(0u));
  m_pUnit->setName("");
  return m_pUnit->Reset();
}

void CLog::setUnitLsn(const CLsn& lsn) {
  m_pUnit->m_oLsn = lsn;
  if (lsn == 0u) m_pUnit->m_ulRba = 0;
}

unsigned char* CLog::readCounted(unsigned long filter) {
  const uint32_t before = m_pUnit->m_ulRba;
  unsigned char* record = m_pUnit->getNextRecord(filter);
  // The offset difference is cut to 32 bits, so a wrap does no harm: from 0xFFFFFFF0 to 0x10
  // counts as 32 bytes. A null record leaves the number alone.
  if (record != nullptr) setUnitLsn(m_pUnit->m_oLsn + static_cast<uint32_t>(m_pUnit->m_ulRba - before));
  return record;
}

CAuditLog::CAuditLog(int medium) : CLog(medium) {}

CAuditLog::CAuditLog(int medium, const char* reference, unsigned long* ok) : CLog(medium, ok) {
  if (*ok == 0) {
    if (errno != 0) displayMsg(2014, "CAuditLog Object", strerror(errno));
    return;
  }
  const std::string text = reference != nullptr ? reference : "";
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    m_sName = text;
  } else {
    // The slash stays with the directory: "a/b/LOG" gives "a/b/" and "LOG".
    m_sDirectory = text.substr(0, slash + 1);
    m_sName = text.substr(slash + 1);
  }
}

const char* CAuditLog::logRoot() {
  return m_prsVeskLogRoot != nullptr ? m_prsVeskLogRoot->data() : "";
}

std::string CAuditLog::parentFolder() const {
  return m_sDirectory.empty() ? std::string(logRoot()) : m_sDirectory;
}

// The base constructor without ok makes no unit, so the temporary one is the first and only unit
// made.
CLogTmp::CLogTmp(int medium, unsigned long* ok) : CAuditLog(medium) { makeUnit(ok, true); }

unsigned long CLogTmp::addRecord(const TMPLOGHDR& prefix, const unsigned char* record) {
  CLogTmpFile* file = dynamic_cast<CLogTmpFile*>(m_pUnit.get());
  return file != nullptr ? file->addRecord(prefix, record) : ZEBU_ADD_FAILED;
}

void CLogTmp::setName(const char* name) {
  CLog::setName(name);
  m_pUnit->setName(name);
}
