// The primary log: the one file or storage queue that an audit plug-in
// writes, and its safe rewrite.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_files.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_steps.h"

struct CLogPrimary::Rewrite {
  zebuFileStream sibling;  // the copy; unused for a queue
};

CLogPrimary::CLogPrimary(int medium, const char* reference, unsigned long* ok)
    : CAuditLog(medium, reference, ok) {
  m_ulKind = ZEBU_LOG_PRIMARY;
  if (m_pUnit) m_pUnit->m_ulLun = 0;
}

CLogPrimary::~CLogPrimary() {
  abortRewrite();
  if (m_pUnit) dropTmpUnit();
}

std::string CLogPrimary::path() const { return m_sDirectory + m_sName; }

std::string CLogPrimary::target(bool* folder) const {
  *folder = false;
  return m_iMedium == ZEBU_MEDIUM_FILE ? path() : m_sName;
}

unsigned long CLogPrimary::nameUnit() {
  return m_pUnit->setName(m_iMedium == ZEBU_MEDIUM_FILE ? path().c_str() : m_sName.c_str());
}

unsigned long CLogPrimary::Open() {
  if (!nameUnit()) return 0;
  unsigned long result = m_pUnit->Open();
  if (result != 1) return result;
  // A read counts the log's bytes from its start.
  if (!m_pUnit->isAppendAccess()) setUnitLsn(CLsn(0u));
  if (m_iMedium != ZEBU_MEDIUM_FILE) return result;
  discardStaleSibling();
  if (m_pUnit->isRemoveAccess()) {
    CLogTmpFile* kept = new (std::nothrow) CLogTmpFile;
    if (kept == nullptr) {
      displayMsg(2014, "Open(LogTmpFile Object", strerror(ENOMEM));
      return 0;
    }
    m_pUnit->m_pTmpLogFile = kept;
    if (kept->Open() != 1) return 0;
  }
  return result;
}

void CLogPrimary::dropTmpUnit() {
  delete m_pUnit->m_pTmpLogFile;
  m_pUnit->m_pTmpLogFile = nullptr;
}

unsigned long CLogPrimary::Close() {
  abortRewrite();
  unsigned long result = m_pUnit->Close();
  if (m_pUnit->isRemoveAccess()) dropTmpUnit();
  return result;
}

unsigned long CLogPrimary::Empty() {
  unsigned long result = m_pUnit->Open();
  if (result == 1) {
    m_pUnit->Empty();
    m_pUnit->Close();
  }
  return result;
}

unsigned long CLogPrimary::addRecord(unsigned char* record) {
  if (record == nullptr) record = m_pUnit->m_oBuffer.data();
  if (m_pRewrite && m_iMedium == ZEBU_MEDIUM_FILE) {
    if (!m_pRewrite->sibling.append(record, m_pUnit->m_ulRecLen)) {
      displayMsg(2033, "addRecord", strerror(errno), siblingPath().c_str());
      return ZEBU_ADD_FAILED;
    }
    return 0;
  }
  if (m_pUnit->addRecord(record) != 0) return ZEBU_ADD_FAILED;
  setUnitLsn(m_pUnit->m_oLsn + m_pUnit->m_ulRecLen);
  return 0;
}

unsigned char* CLogPrimary::getNextRecord(unsigned long filter) { return readCounted(filter); }

unsigned long CLogPrimary::DeleteAndReportError() {
  return nameUnit() ? m_pUnit->DeleteAndReportError() : 0;
}

// A sibling is live while its rewriter holds its lock; one that nobody
// holds was left by a run that ended, and goes. Sibling names change only
// under the lock of the file they belong to.
bool CLogPrimary::discardStaleSibling() {
  CLogFile* unit = static_cast<CLogFile*>(m_pUnit.get());
  zebuFileStream::Hold lock(unit->stream(), AuditFileLock::kShared);
  if (!lock.held()) return false;  // left to a later run
  const std::string sibling = siblingPath();
  int fd = open(sibling.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  bool stale = AuditFileLock::TryExclusive(fd) && zebuSameFile(fd, sibling.c_str());
  if (stale) unlink(sibling.c_str());
  close(fd);
  return stale;
}

unsigned long CLogPrimary::beginRewrite() {
  if (m_pRewrite) return 1;
  m_pRewrite.reset(new (std::nothrow) Rewrite);
  if (!m_pRewrite) {
    displayMsg(2014, "beginRewrite", strerror(ENOMEM));
    return 0;
  }
  if (m_iMedium != ZEBU_MEDIUM_FILE) return 1;  // the unit of work does it
  CLogFile* unit = static_cast<CLogFile*>(m_pUnit.get());
  if (!unit->stream().isOpen()) {
    m_pRewrite.reset();
    displayMsg(2014, "beginRewrite", strerror(EBADF));
    return 0;
  }
  discardStaleSibling();
  const std::string sibling = siblingPath();
  zebuFileStream::Hold lock(unit->stream(), AuditFileLock::kShared);
  if (!lock.held()) {
    unit->failed("beginRewrite", lock.error(), unit->name());
    m_pRewrite.reset();
    return 0;
  }
  int error = 0;
  // Private until it has the file's owner and mode, just before it replaces it.
  if (!m_pRewrite->sibling.open(sibling.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600))
    error = errno;
  else if (!AuditFileLock::TryExclusive(m_pRewrite->sibling.fd()))
    error = errno;
  if (error != 0) {
    // Another run is rewriting the file (its sibling is there and held).
    displayMsg(2033, "beginRewrite", strerror(error), sibling.c_str());
    if (error == EEXIST)
      m_pRewrite->sibling.abandon();
    else
      zebuDropCopy(&m_pRewrite->sibling, sibling);
    m_pRewrite.reset();
    return 0;
  }
  return 1;
}

unsigned long CLogPrimary::commitRewrite() {
  if (!m_pRewrite) return 0;
  if (m_iMedium != ZEBU_MEDIUM_FILE) {
    m_pRewrite.reset();
    return m_pUnit->Commit();
  }
  CLogFile* unit = static_cast<CLogFile*>(m_pUnit.get());
  zebuFileStream& copy = m_pRewrite->sibling;
  const std::string file = path();
  const std::string sibling = siblingPath();
  const int source = unit->stream().fd();
  // The plug-ins wait from here until the copy has replaced the file; they
  // then find another file at the log's path, and open it.
  zebuFileStream::Hold lock(unit->stream(), AuditFileLock::kShared);
  struct stat st;
  const char* step = "commitRewrite";
  int error = lock.held() ? 0 : lock.error();
  if (error == 0 && (fstat(source, &st) != 0 || !zebuSameFile(source, file.c_str()))) {
    error = errno != 0 ? errno : ESTALE;  // replaced since it was read: not ours to replace
  }
  if (error == 0 && !zebuCopyTail(source, unit->readEnd(), &copy)) error = errno;
  if (error == 0 && !copy.flush()) error = errno;
  if (error == 0 && !zebuTakeOwnership(copy.fd(), st)) error = errno;
  if (error == 0 && fsync(copy.fd()) != 0) error = errno;
  if (error == 0) zebuStep("rewrite:sibling-synced");
  if (error == 0 && rename(sibling.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    unit->failed(step, error, file.c_str());
    abortRewrite();
    return 0;
  }
  zebuSyncFolderOf(file.c_str());
  copy.close();
  m_pRewrite.reset();
  return 1;
}

void CLogPrimary::abortRewrite() {
  if (!m_pRewrite) return;
  if (m_iMedium != ZEBU_MEDIUM_FILE) {
    m_pRewrite.reset();
    m_pUnit->Rollback();
    return;
  }
  zebuDropCopy(&m_pRewrite->sibling, siblingPath());
  m_pRewrite.reset();
}
