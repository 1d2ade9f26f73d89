// Multi-unit logs: the info file, opening for each access mode, moving
// from unit to unit while appending and reading, deletion.
#include "auditlog/zebu_secondary.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "auditlog/zebu_file_unit.h"
#include "auditlog/zebu_log_settings.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_unit.h"
#include "auditlog/zebu_steps.h"
#include "auditfile/audit_file_lock.h"

namespace {

constexpr uint32_t kLinearUnits = 65535;
// Left file units whose pages may still be on their way to the disk.
constexpr size_t kOpenLeftUnits = 16;

// "first:last", two unit numbers and nothing else.
bool ParseInfo(const std::string& text, uint32_t* first, uint32_t* last) {
  uint32_t values[2] = {0, 0};
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      if (at >= text.size() || text[at] != ':') return false;
      ++at;
    }
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      values[i] = values[i] * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || values[i] > 0xFFFF) return false;
  }
  if (at != text.size()) return false;
  *first = values[0];
  *last = values[1];
  return true;
}

CLsn LsnOf(uint64_t value) { return CLsn(static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)); }

std::string InfoText(uint32_t first, uint32_t last) {
  char text[24];
  snprintf(text, sizeof text, "%u:%u", first, last);
  return text;
}

}  // namespace

struct CLogSecondary::Rewrite {
  zebuFileStream recovery;   // file logs: the kept records
  uint32_t unitsNeeded = 1;  // where the records will lie once written back
  uint64_t bytesInUnit = 0;
};

CLogSecondary::CLogSecondary(int medium, const char* reference, unsigned long* ok)
    : CAuditLog(medium, reference, ok) {
  m_ulKind = ZEBU_LOG_SECONDARY;
}

CLogSecondary::~CLogSecondary() {
  abortRewrite();
  dropTmpUnit();
  dropLeftUnits();
}

std::string CLogSecondary::target(bool* isFolder) const {
  *isFolder = true;
  return m_iMedium == ZEBU_MEDIUM_FILE ? folder() : m_sName;
}

uint32_t CLogSecondary::logSize() const { return static_cast<uint32_t>(m_pCfg->logsize); }

bool CLogSecondary::writing() const {
  const CLogUnit& unit = *m_pUnit;
  return unit.isAppendAccess() || unit.isOverwriteAccess() || unit.isRemoveAccess() ||
         unit.isCompressAccess();
}

unsigned long CLogSecondary::nameUnit(uint32_t unit) {
  return m_pUnit->setName(unit, m_sDirectory.c_str(), m_sName.c_str());
}

unsigned long CLogSecondary::setLogicalLogInfoFile(bool create) {
  const std::string path = folder();
  const char* info = m_iMedium == ZEBU_MEDIUM_FILE ? "/zebullf.log" : "/zebullq.log";
  int error = 0;
  // The name is a folder of its own: never empty, "." or "..", never cut.
  if (m_sName.empty() || m_sName == "." || m_sName == "..")
    error = EINVAL;
  else if (path.size() + strlen(info) > ZEBU_MAX_PATH)
    error = ENAMETOOLONG;
  else if (create && mkdir(path.c_str(), 0770) != 0 && errno != EEXIST)
    error = errno;
  if (error != 0) {
    displayMsg(2014, "setLogicalLogInfoFile", strerror(error));
    return 0;
  }
  m_sInfoFile = path + info;
  return 1;
}

int CLogSecondary::readInfo(uint32_t* first, uint32_t* last) const {
  zebuFileStream file;
  if (!file.open(m_sInfoFile.c_str(), O_RDONLY)) return errno == ENOENT ? 0 : -1;
  char text[32];
  size_t got = file.read(text, sizeof text);
  if (file.lastError() != 0 || !ParseInfo(std::string(text, got), first, last)) return -1;
  return 1;
}

bool CLogSecondary::writeInfo(const char* module) {
  if (!syncLeftUnits(module)) return false;
  const std::string text = InfoText(m_ulFirstUnit, std::max(m_ulLastUnit, m_ulListedLast));
  if (text == m_sInfoOnDisk) return true;
  if (!zebuWriteWhole(m_sInfoFile, text)) {
    if (errno != 0) displayMsg(2033, module, strerror(errno), name());
    return false;
  }
  m_sInfoOnDisk = text;
  return true;
}

bool CLogSecondary::syncLeftUnits(const char* module) {
  if (m_bSyncFailed) return false;
  if (m_ulLeftUnits == 0) return true;
  while (m_dOpenLeft.size() > 1)
    if (!writeBackOldestLeft(module)) return false;
  const LeftUnit& last = m_dOpenLeft.back();
  int error = zebuWriteBack(last.fd);
  if (error == 0) {
    // One unit: its own sync. More: one sync of the file system has all
    // their metadata on disk with one journal commit and one cache flush of
    // the device, where a sync of each would flush the device once each.
    int rc;
    do {
      rc = m_ulLeftUnits == 1 ? fdatasync(last.fd) : syncfs(last.fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) error = errno;
  }
  if (error != 0) {
    displayMsg(2033, module, strerror(error), last.name.c_str());
    m_bSyncFailed = true;
  }
  dropLeftUnits();
  if (m_bSyncFailed) return false;
  zebuStep("units:synced");
  return true;
}

bool CLogSecondary::writeBackOldestLeft(const char* module) {
  const LeftUnit oldest = m_dOpenLeft.front();
  m_dOpenLeft.pop_front();
  const int error = zebuWriteBack(oldest.fd);
  close(oldest.fd);
  if (error != 0) {
    displayMsg(2033, module, strerror(error), oldest.name.c_str());
    m_bSyncFailed = true;
  }
  return !m_bSyncFailed;
}

void CLogSecondary::dropLeftUnits() {
  for (const LeftUnit& left : m_dOpenLeft) close(left.fd);
  m_dOpenLeft.clear();
  m_ulLeftUnits = 0;
}

bool CLogSecondary::deleteUnitsAfter(uint32_t last) {
  for (uint32_t unit = last + 1; unit <= 0xFFFF; ++unit) {
    if (!nameUnit(unit)) return false;
    if (m_pUnit->Delete() != 1) return errno == ENOENT;
  }
  return true;
}

void CLogSecondary::refuseWriters(const char* module) const {
  if (errno == ETIMEDOUT)
    displayMsg(2033, module,
               ("the log's writers' lock is " + auditHolderText(m_oWriters.refusedBy()) +
                "; a TRANSFER that watches the log keeps it while it runs: run the command once that has ended")
                   .c_str(),
               folder().c_str());
  else
    displayMsg(2014, module, strerror(errno));
}

bool CLogSecondary::checkRecovery() const {
  const std::string path = recoveryFile();
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    displayMsg(2033, "Open", strerror(errno), path.c_str());
    return false;
  }
  // A running rewrite holds the recovery log until it has removed it; one
  // that holds it past the bound is named.
  AuditFileLock lock;
  const int error = lock.take(fd, AuditFileLock::kShared);
  lock.give();
  struct stat st;
  bool left = fstat(fd, &st) != 0 || st.st_nlink > 0;
  close(fd);
  if (error == ETIMEDOUT) {
    displayMsg(2033, "Open",
               ("the log's recovery file is " + auditHolderText(lock.holder()) +
                "; a rewrite of the log keeps it while it runs: run the command once that has ended")
                   .c_str(),
               path.c_str());
    return false;
  }
  if (left)
    displayMsg(2033, "Open", "an interrupted rewrite left the log's records in this file (read it as a PFILE)",
               path.c_str());
  return !left;
}

unsigned long CLogSecondary::Open() {
  // A name that cannot make a unit's name is refused before anything changes.
  if (!nameUnit(0) || !setLogicalLogInfoFile()) return 0;
  m_bWriting = writing();
  if (m_bWriting && !m_oWriters.take(folder())) {
    refuseWriters("Open");
    return 0;
  }
  if (!checkRecovery()) {
    m_oWriters.release();
    return 0;
  }
  unsigned long result = 0;
  uint32_t first = 0, last = 0;
  const int info = readInfo(&first, &last);
  const bool circular = m_pCfg->logging != 0;
  if (info < 0) {
    displayMsg(2046, m_sInfoFile.c_str());
  } else if (!circular && first != 0) {
    displayMsg(2045, name());
  } else if (circular && (m_pCfg->lognum < 1 || m_pCfg->lognum > 0xFFFF)) {
    char text[160];
    snprintf(text, sizeof text, "circular log %s needs a log unit count of 1 to 65535, not %d", name(),
             m_pCfg->lognum);
    displayMsg(2043, text);
  } else {
    result = 1;
  }
  if (result == 0) {
    m_oWriters.release();
    return 0;
  }
  if (circular && last + 1 > static_cast<uint32_t>(m_pCfg->lognum)) {
    char units[16], limit[16];
    snprintf(units, sizeof units, "%ld", static_cast<long>(last) + 1);
    snprintf(limit, sizeof limit, "%ld", static_cast<long>(m_pCfg->lognum));
    displayMsg(1026, name(), units, limit);
  }
  // Units past the listed ones hold only what an interrupted run appended
  // without committing it: appending starts again without them.
  if (m_bWriting && m_iMedium == ZEBU_MEDIUM_FILE && !deleteUnitsAfter(last)) {
    displayMsg(2014, "Open", strerror(errno));
    m_oWriters.release();
    return 0;
  }
  dropLeftUnits();
  m_bSyncFailed = false;
  m_sInfoOnDisk = info == 1 ? InfoText(first, last) : "";
  m_ulFirstUnit = m_ulOpenFirst = first;
  m_ulLastUnit = m_ulOpenLast = last;
  m_ulListedLast = 0;
  m_ulUnitsMoved = 0;
  m_bAtEnd = false;
  m_bForced = false;
  m_ulNumUnits = circular ? static_cast<uint32_t>(m_pCfg->lognum) : kLinearUnits;
  CLogUnit& unit = *m_pUnit;

  if (unit.isOverwriteAccess() && info == 1) {
    if (!deleteUnits(false)) {
      m_oWriters.release();
      return 0;
    }
  }
  if (unit.isCompressAccess() || unit.isOverwriteAccess()) {
    // A compression writes its records again from unit 0 in the unit of
    // work that took them: the units it had stay listed until it ends.
    if (unit.isCompressAccess() && !unit.isOverwriteAccess()) m_ulListedLast = last;
    m_ulFirstUnit = m_ulLastUnit = m_ulCurrentUnit = 0;
    nameUnit(0);
    unit.Create();
  } else if (unit.isAppendAccess()) {
    m_ulCurrentUnit = m_ulFirstUnit != 0 ? m_ulFirstUnit - 1 : m_ulLastUnit;
    nameUnit(m_ulCurrentUnit);
    if (info == 0) unit.Create();
    if (m_ulLastUnit != 0)
      printf("\n! Multiple log units in use:\n  setting output to last log unit (%s)\n", unit.name());
  } else {
    m_ulCurrentUnit = m_ulFirstUnit;
    nameUnit(m_ulCurrentUnit);
  }
  result = unit.Open();
  if (result == 1) {
    unit.m_ulLun = m_ulCurrentUnit;
    // A read counts from the start of the log; appends go on from the unit's end.
    setUnitLsn(m_bWriting ? LsnOf(uint64_t{m_ulCurrentUnit} * logSize() + unit.m_ulRba) : CLsn(0u));
  }
  if (result == 1 && m_bWriting && (info == 0 || unit.isOverwriteAccess()) && !writeInfo("Open"))
    result = 0;
  if (result == 1 && unit.isRemoveAccess() && m_iMedium == ZEBU_MEDIUM_FILE) {
    CLogTmpFile* kept = new (std::nothrow) CLogTmpFile;
    if (kept == nullptr) {
      displayMsg(2014, "Open(LogTmpFile Object", strerror(ENOMEM));
      result = 0;
    } else {
      unit.m_pTmpLogFile = kept;
      if (kept->Open() != 1) result = 0;
    }
  }
  if (result != 1) {
    closeUnit();
    m_oWriters.release();
    m_bWriting = false;
  }
  return result;
}

void CLogSecondary::dropTmpUnit() {
  if (!m_pUnit) return;
  delete m_pUnit->m_pTmpLogFile;
  m_pUnit->m_pTmpLogFile = nullptr;
}

void CLogSecondary::closeUnit() {
  m_pUnit->Close();
  dropTmpUnit();
}

unsigned long CLogSecondary::Close() {
  // What a compression took from the units is now written back (unless its
  // rewrite is still open: closing rolls that back).
  if (!m_pRewrite) m_ulListedLast = 0;
  return closeLog("Close");
}

unsigned long CLogSecondary::RollbackClose() { return closeLog("RollbackClose"); }

unsigned long CLogSecondary::closeLog(const char* module) {
  abortRewrite();
  if (m_bWriting && !writeInfo(module)) return 0;
  unsigned long result = m_pUnit->Close();
  dropTmpUnit();
  m_oWriters.release();
  m_bWriting = false;
  return result;
}

unsigned long CLogSecondary::CycleIndex() {
  if (m_bWriting && !writeInfo("CycleIndex")) return 0;
  return 1;
}

unsigned long CLogSecondary::Empty() {
  unsigned long result = 1;
  for (uint32_t unit = 0; unit <= m_ulLastUnit && result == 1; ++unit) {
    result = nameUnit(unit);
    if (result == 1) result = m_pUnit->Open();
    if (result == 1) result = m_pUnit->Empty();
    if (result == 1) result = m_pUnit->Close();
  }
  return result;
}

bool CLogSecondary::deleteUnits(bool reportEach) {
  bool all = true;
  for (uint32_t unit = 0; unit <= m_ulLastUnit; ++unit) {
    if (!nameUnit(unit)) {
      all = false;
      continue;
    }
    if (reportEach) {
      if (m_pUnit->DeleteAndReportError() == 1)
        displayMsg(1016, m_pUnit->name());
      else
        all = false;
    } else if (m_iMedium == ZEBU_MEDIUM_FILE) {
      m_pUnit->Delete();  // a unit that is already gone is no matter
    } else if (!m_pUnit->Delete()) {
      // A queue that cannot be deleted is emptied and deleted once more.
      if (!(m_pUnit->Open() && m_pUnit->Empty() && m_pUnit->Close() && m_pUnit->Delete())) return false;
    }
  }
  if (!reportEach) m_ulFirstUnit = m_ulLastUnit = 0;
  return all;
}

unsigned long CLogSecondary::DeleteAndReportError() {
  // Deleting never makes the folder: a log that is not there has no info.
  if (!setLogicalLogInfoFile(false)) return 0;
  uint32_t first = 0, last = 0;
  const int info = readInfo(&first, &last);
  if (info == 0) {
    displayMsg(2031, m_sInfoFile.c_str());
    return 0;
  }
  if (info < 0) {
    printf("\nParsing error in Log Info File (%s).", m_sInfoFile.c_str());
    return 0;
  }
  if (!m_oWriters.take(folder())) {
    refuseWriters("CLogSecondary::DeleteAndReportError");
    return 0;
  }
  if (!checkRecovery()) {
    m_oWriters.release();
    return 0;
  }
  m_ulFirstUnit = first;
  m_ulLastUnit = last;
  bool all = deleteUnits(true);
  if (m_iMedium == ZEBU_MEDIUM_FILE) deleteUnitsAfter(last);  // the folder goes below only when empty
  m_ulFirstUnit = m_ulLastUnit = m_ulNumUnits = 0;
  m_ulCurrentUnit = 0;
  unlink((m_sInfoFile + ".tmp").c_str());  // what a run that ended may have left
  if (unlink(m_sInfoFile.c_str()) != 0) {
    displayMsg(2041, m_sInfoFile.c_str(), strerror(errno));
    m_oWriters.release();
    return 0;
  }
  m_sInfoOnDisk.clear();
  m_oWriters.release();
  if (rmdir(folder().c_str()) != 0) {
    displayMsg(2014, "CLogSecondary::DeleteAndReportError", strerror(errno));
    displayMsg(1017);
    return 0;
  }
  return all ? 1 : 0;
}

unsigned long CLogSecondary::allocateUnit() {
  CLogUnit& unit = *m_pUnit;
  m_ulCurrentUnit = (m_ulCurrentUnit + 1) % m_ulNumUnits;
  m_ulLastUnit = std::max(m_ulLastUnit, m_ulCurrentUnit);
  if (!nameUnit(m_ulCurrentUnit)) return 0;
  unit.Create();  // an existing unit is taken as it is
  if (unit.Open() != 1) return 0;
  unit.m_ulLun = m_ulCurrentUnit;
  zebuStep("allocateUnit:created");
  // A queue unit is listed before it holds a record (its puts last only
  // with the unit of work); a file unit is listed by the commit that has
  // it on disk.
  if (m_iMedium != ZEBU_MEDIUM_FILE) {
    if (!writeInfo("allocateUnit")) return 0;
    zebuStep("allocateUnit:listed");
  }
  setUnitLsn(LsnOf(uint64_t{m_ulLastUnit} * logSize()));
  return 1;
}

bool CLogSecondary::syncFileUnit() {
  // A queue's puts are the command's unit of work: only its commit ends it.
  return m_iMedium != ZEBU_MEDIUM_FILE || m_pUnit->Commit() == 1;
}

bool CLogSecondary::finishUnit() {
  if (m_iMedium != ZEBU_MEDIUM_FILE) return m_pUnit->Close() == 1;
  CLogFile& unit = static_cast<CLogFile&>(*m_pUnit);
  // A descriptor of its own keeps the unit until it is synced; without one
  // it is synced now.
  const int fd = unit.stream().isOpen() ? fcntl(unit.stream().fd(), F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) return unit.Commit() == 1 && unit.Close() == 1;
  if (unit.Close() != 1) {
    close(fd);
    return false;
  }
  // Its pages start for the disk now; those of the units left a few units
  // before have had the time to get there.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  m_dOpenLeft.push_back(LeftUnit{fd, unit.name()});
  ++m_ulLeftUnits;
  // They are listed at the next commit or close: a run killed before that
  // leaves the log as it found it.
  return m_dOpenLeft.size() <= kOpenLeftUnits || writeBackOldestLeft("addRecord");
}

unsigned long CLogSecondary::Commit() {
  if (m_iMedium == ZEBU_MEDIUM_FILE && m_bWriting && m_ulLeftUnits != 0) {
    // The unit in use is written back like the left ones, and the one sync
    // of the file system that the info file waits for has its metadata on
    // disk with theirs.
    if (static_cast<CLogFile&>(*m_pUnit).writeBack() != 1) return 0;
    ++m_ulLeftUnits;
    return writeInfo("Commit") ? 1 : 0;
  }
  if (m_pUnit->Commit() != 1) return 0;
  if (m_iMedium != ZEBU_MEDIUM_FILE || !m_bWriting) return 1;
  return writeInfo("Commit") ? 1 : 0;
}

unsigned long CLogSecondary::wrapAround() {
  CLogUnit& unit = *m_pUnit;
  const std::string full = unit.name();
  m_ulCurrentUnit = m_ulFirstUnit;
  printf("\n! Log unit (%s) full (%u bytes):\n  maximum number of log units used (%i) ...", full.c_str(),
         logSize(), m_pCfg->lognum);
  if (!nameUnit(m_ulCurrentUnit)) return 0;
  m_ulFirstUnit = (m_ulFirstUnit + 1) % m_ulNumUnits;
  printf("\n  setting output to log unit (%s) ...", unit.name());
  printf("\n  designating log unit (%u) as first\n", m_ulFirstUnit);
  // The units before it are on disk, and the oldest unit is emptied (and
  // that is on disk), before the info file names its successor as first.
  if (!syncLeftUnits("addRecord")) return 0;
  const uint32_t access = unit.m_iAccess;
  unit.m_iAccess = m_iMedium == ZEBU_MEDIUM_FILE ? ZEBU_FACCESS_OVERWRITE : ZEBU_QACCESS_OVERWRITE;
  unsigned long opened = unit.Open();
  unit.m_iAccess = access;
  if (opened != 1 || !syncFileUnit()) return 0;
  unit.m_ulLun = m_ulCurrentUnit;
  zebuStep("wrap:emptied");
  if (!writeInfo("addRecord")) return 0;
  zebuStep("wrap:listed");
  return 1;
}

void CLogSecondary::refuseRecord(uint32_t length, bool circular) const {
  if (!circular) {
    displayMsg(2048, name(), "65535");
    return;
  }
  displayMsg(2047, std::to_string(length).c_str(), name(), std::to_string(m_ulNumUnits).c_str(),
             std::to_string(logSize()).c_str(), std::to_string(uint64_t{logSize()} * m_ulNumUnits).c_str());
}

unsigned long CLogSecondary::placeRecord(unsigned char* record, bool circular) {
  CLogUnit& unit = *m_pUnit;
  const uint32_t length = unit.m_ulRecLen;
  if (m_pRewrite && m_iMedium == ZEBU_MEDIUM_FILE) {
    // Kept aside in the recovery log, and refused at once when the log
    // could not hold it where writing back will place it.
    Rewrite& rewrite = *m_pRewrite;
    if (rewrite.bytesInUnit != 0 && rewrite.bytesInUnit + length > logSize()) {
      if ((circular && length > logSize()) || ++rewrite.unitsNeeded > m_ulNumUnits) {
        refuseRecord(length, circular);
        return ZEBU_ADD_FAILED;
      }
      rewrite.bytesInUnit = 0;
    }
    rewrite.bytesInUnit += length;
    if (record == nullptr) record = unit.m_oBuffer.data();
    if (!rewrite.recovery.append(record, length)) {
      displayMsg(2033, "addRecord", strerror(errno), recoveryFile().c_str());
      return ZEBU_ADD_FAILED;
    }
    return 0;
  }
  const bool needNew = m_bForced || (unit.m_ulRba != 0 && uint64_t{unit.m_ulRba} + length > logSize());
  if (needNew) {
    m_bForced = false;
    if ((circular && (length > logSize() || length > uint64_t{logSize()} * m_ulNumUnits)) ||
        (!circular && m_ulCurrentUnit >= m_ulNumUnits - 1)) {
      refuseRecord(length, circular);
      return ZEBU_ADD_FAILED;
    }
    const std::string full = unit.name();
    if (!finishUnit()) return ZEBU_ADD_FAILED;
    if (!circular || m_ulLastUnit != m_ulNumUnits - 1) {
      printf("\n! Log unit (%s) full (%u bytes):", full.c_str(), logSize());
      nameUnit((m_ulCurrentUnit + 1) % m_ulNumUnits);
      printf("\n  allocating new log unit (%s)\n", unit.name());
      if (!allocateUnit()) return ZEBU_ADD_FAILED;
    } else if (!wrapAround()) {
      return ZEBU_ADD_FAILED;
    }
    unit.m_ulRecLen = length;
  }
  const unsigned long rc = unit.addRecord(record);
  if (rc == 0) {
    setUnitLsn(unit.m_oLsn + length);
    return 0;
  }
  if (rc == WYD_RC_QUEUE_FULL && m_iMedium != ZEBU_MEDIUM_FILE && !m_bRetrying) {
    // The transport holds fewer bytes than a unit: one fresh unit for this
    // record, and no more.
    displayMsg(1027, std::to_string(logSize()).c_str());
    m_bForced = true;
    m_bRetrying = true;
    const unsigned long again = addRecord(record);
    m_bRetrying = false;
    return again;
  }
  return ZEBU_ADD_FAILED;
}

unsigned char* CLogSecondary::readNext(unsigned long filter, bool circular) {
  CLogUnit& unit = *m_pUnit;
  // However the info file reads, a read moves through each unit once.
  const uint32_t span = std::max(m_ulLastUnit + 1, m_ulNumUnits);
  m_bAtEnd = false;
  for (;;) {
    unit.m_bEndOfData = 0;
    const uint32_t before = unit.m_ulRba;
    unsigned char* record = unit.getNextRecord(filter);
    if (record != nullptr) {
      if (!zebuReadFailed(record)) setUnitLsn(unit.m_oLsn + static_cast<uint32_t>(unit.m_ulRba - before));
      return record;
    }
    if (!unit.m_bEndOfData) return nullptr;  // the unit has reported why
    unit.m_bEndOfData = 0;
    bool end;
    if (circular) {
      end = (m_ulFirstUnit != 0 && m_ulCurrentUnit == m_ulFirstUnit - 1) ||
            (m_ulFirstUnit == 0 && m_ulCurrentUnit == m_ulLastUnit) || m_ulUnitsMoved + 1 >= span;
    } else {
      end = m_ulCurrentUnit >= m_ulLastUnit;
    }
    if (end) {
      m_ulUnitsMoved = 0;
      m_bAtEnd = true;
      return nullptr;
    }
    unit.Close();
    m_ulCurrentUnit = circular ? (m_ulCurrentUnit + 1) % span : m_ulCurrentUnit + 1;
    if (!nameUnit(m_ulCurrentUnit) || unit.Open() != 1) {
      m_ulUnitsMoved = 0;
      return nullptr;
    }
    const uint64_t position = circular ? ++m_ulUnitsMoved : m_ulCurrentUnit;
    setUnitLsn(LsnOf(position * logSize()));
    unit.m_ulLun = m_ulCurrentUnit;
  }
}

unsigned long CLogSecondary::beginRewrite() {
  if (m_pRewrite) return 1;
  m_pRewrite.reset(new (std::nothrow) Rewrite);
  if (!m_pRewrite) {
    displayMsg(2014, "beginRewrite", strerror(ENOMEM));
    return 0;
  }
  CLogUnit& unit = *m_pUnit;
  if (m_iMedium != ZEBU_MEDIUM_FILE) {
    // The records go back from unit 0 in the unit of work that took them;
    // the units stay listed until the log is closed.
    unit.Close();
    unit.m_iAccess = ZEBU_QACCESS_COMPRESS | ZEBU_QACCESS_SHARED;
    if (Open() != 1) {
      m_pRewrite.reset();
      return 0;
    }
    return 1;
  }
  // The whole log was read, and nobody has added to it since.
  const char* refused = nullptr;
  uint32_t first = 0, last = 0;
  struct stat st;
  if (!m_bAtEnd) {
    refused = "the log was not read to its end";
  } else if (!m_oWriters.held() && !m_oWriters.take(folder())) {
    refuseWriters("beginRewrite");
    m_pRewrite.reset();
    return 0;
  } else if (readInfo(&first, &last) != 1 || first != m_ulOpenFirst || last != m_ulOpenLast ||
             stat(unit.name(), &st) != 0 ||
             static_cast<uint64_t>(st.st_size) != static_cast<CLogFile&>(unit).readEnd()) {
    refused = "the log changed since it was read";
  }
  if (refused == nullptr) {
    const std::string path = recoveryFile();
    zebuFileStream& recovery = m_pRewrite->recovery;
    if (!recovery.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW) ||
        !AuditFileLock::TryExclusive(recovery.fd()))
      refused = strerror(errno);
  }
  if (refused != nullptr) {
    displayMsg(2014, "beginRewrite", refused);
    m_pRewrite->recovery.abandon();  // another run's recovery log stays
    m_pRewrite.reset();
    return 0;
  }
  return 1;
}

unsigned long CLogSecondary::commitRewrite() {
  if (!m_pRewrite) return 0;
  if (m_iMedium != ZEBU_MEDIUM_FILE) {
    m_pRewrite.reset();
    return Commit();
  }
  if (!rewriteFiles()) {
    // The records are safe in the recovery log, which now stays: the next
    // use of the log reports it.
    displayMsg(2033, "commitRewrite", "the log's records are kept in this file", recoveryFile().c_str());
    m_pRewrite->recovery.abandon();
    m_pRewrite.reset();
    return 0;
  }
  return 1;
}

bool CLogSecondary::rewriteFiles() {
  zebuFileStream& recovery = m_pRewrite->recovery;
  const std::string path = recoveryFile();
  if (!recovery.flush() || fsync(recovery.fd()) != 0 || !zebuSyncFolder(folder())) return false;
  zebuStep("rewrite:recovery-synced");
  closeUnit();
  deleteUnits(false);
  CLogUnit& unit = *m_pUnit;
  m_ulCurrentUnit = 0;
  m_ulListedLast = 0;
  nameUnit(0);
  unit.m_iAccess = ZEBU_FACCESS_OVERWRITE;
  if (unit.Open() != 1 || unit.Commit() != 1) return false;
  unit.m_iAccess = ZEBU_FACCESS_APPEND;
  unit.m_ulLun = 0;
  setUnitLsn(CLsn(0u));
  if (!writeInfo("commitRewrite")) return false;
  zebuStep("rewrite:emptied");

  CLogFile kept;
  kept.setName(path.c_str());
  if (kept.Open() != 1) return false;
  std::unique_ptr<Rewrite> rewrite = std::move(m_pRewrite);  // addRecord writes to the units now
  bool ok = true;
  while (ok) {
    unsigned char* record = kept.getNextRecord(0);
    if (record == nullptr) {
      ok = kept.m_bEndOfData != 0;
      break;
    }
    unit.m_ulRecLen = kept.m_ulRecLen;
    ok = addRecord(record) == 0;
    zebuStep("rewrite:record");
  }
  kept.Close();
  m_pRewrite = std::move(rewrite);
  if (!ok || unit.Commit() != 1 || !writeInfo("commitRewrite")) return false;
  zebuStep("rewrite:written");
  recovery.abandon();
  if (unlink(path.c_str()) != 0 || !zebuSyncFolder(folder())) return false;
  m_pRewrite.reset();
  m_bWriting = true;
  return true;
}

void CLogSecondary::abortRewrite() {
  if (!m_pRewrite) return;
  if (m_iMedium != ZEBU_MEDIUM_FILE) {
    m_pRewrite.reset();
    Rollback();
    return;
  }
  zebuDropCopy(&m_pRewrite->recovery, recoveryFile());
  m_pRewrite.reset();
}
