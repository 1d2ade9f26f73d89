// The file unit and the temporary file unit.
#include "auditlog/zebu_file_unit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"
#include "platform/settings/settings.h"

namespace {

// Reports a failed step of a unit with message 2033, when the system gave
// an error number. An append refused because the file holds bytes that are
// no record (EBADMSG) was reported where the bytes were found.
void IoError(const char* module, int error, const char* unit) {
  if (error != 0 && error != EBADMSG) displayMsg(2033, module, strerror(error), unit);
}

// Open flags of each access value; -1 where the value has no mode.
int OpenFlags(uint32_t access) {
  switch (access) {
    case ZEBU_FACCESS_BROWSE:
    case ZEBU_FACCESS_REMOVE:
      return O_RDONLY;
    case ZEBU_FACCESS_APPEND:
      return O_RDWR | O_CREAT;
    case ZEBU_FACCESS_OVERWRITE:  // read too: appending walks the records of others
      return O_RDWR | O_CREAT | O_TRUNC;
    default:
      return -1;
  }
}

}  // namespace

CLogFile::CLogFile() { m_iAccess = ZEBU_FACCESS_BROWSE; }

void CLogFile::failed(const char* module, int error, const char* file) const {
  const std::string& explanation = m_oFile.explanation(error);
  if (!explanation.empty())
    displayMsg(2033, module, explanation.c_str(), m_oFile.explainedFile().c_str());
  else
    IoError(module, error, file);
}

CLogFile::~CLogFile() = default;

unsigned long CLogFile::Open() {
  zebuCheck(m_iAccess <= ZEBU_FACCESS_LAST, "m_iAccess <= ZEBU_FACCESS_LAST");
  m_oFile.abandon();
  int flags = OpenFlags(m_iAccess);
  // A log that others may append to is emptied only under its lock, below.
  const bool overwrite = flags >= 0 && (flags & O_TRUNC);
  if (overwrite) flags &= ~O_TRUNC;
  // Non-blocking, so that a FIFO named as a log cannot hang the open; only a
  // regular file is a log.
  if (flags < 0 || !m_oFile.open(name(), flags | O_NONBLOCK)) {
    failed("Open", flags < 0 ? EINVAL : errno, name());
    return 0;
  }
  struct stat st;
  int error = fstat(m_oFile.fd(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (error == 0 && (flags & O_ACCMODE) && !appendRecords()) error = errno;
  if (error == 0 && overwrite && !m_oFile.empty()) error = errno;
  uint64_t end = 0;
  if (error == 0 && isAppendAccess() && !m_oFile.settleEnd(&end)) error = errno;
  if (error != 0) {
    m_oFile.abandon();
    failed("Open", error, name());
    return 0;
  }
  m_ullReadEnd = 0;
  m_ullSize = 0;
  m_ullSaidAt = UINT64_MAX;
  m_ulRecLen = 0;  // the first read starts at the start of the file
  m_ulRba = static_cast<uint32_t>(end);
  return 1;
}

bool CLogFile::appendRecords() {
  return m_oFile.appendRecords([this](const AuditSettled& settled) {
    for (const AuditIsland& island : settled.islands)
      displayMsg(2033, "addRecord", auditIslandText(island).c_str(), name());
    if (settled.cut != AuditWalk::kNone) displayMsg(2033, "addRecord", auditCutText(settled).c_str(), name());
    if (settled.error == EBADMSG) displayMsg(2033, "addRecord", kAuditNotALogText, name());
  });
}

unsigned long CLogFile::Close() {
  if (!m_oFile.isOpen()) return 1;
  if (m_oFile.close()) return 1;
  failed("Close", errno, name());
  return 0;
}

unsigned long CLogFile::Delete() { return unlink(name()) == 0 ? 1 : 0; }

unsigned long CLogFile::DeleteAndReportError() {
  unsigned long result = Delete();
  if (result == 0) failed("Delete", errno, name());
  return result;
}

unsigned long CLogFile::Empty() {
  m_oFile.abandon();
  // Under the file's lock, as its writers append.
  zebuFileStream truncating;
  if (!truncating.open(name(), O_WRONLY | O_CREAT)) {
    failed("Empty", errno, name());
    return 0;
  }
  if (!truncating.empty() || !truncating.sync() || !truncating.close()) {
    failed("Empty", errno, name());
    return 0;
  }
  return Open();
}

unsigned long CLogFile::Reset() {
  if (!m_oFile.seek(0)) {
    failed("Reset", errno, name());
    return 0;
  }
  m_ullReadEnd = 0;
  m_ulRba = 0;
  return 1;
}

unsigned long CLogFile::addRecord(unsigned char* record) {
  if (record == nullptr) record = m_oBuffer.data();
  if (!m_oFile.append(record, m_ulRecLen)) {
    failed("addRecord", errno, name());
    return ZEBU_ADD_FAILED;
  }
  m_ulRba += m_ulRecLen;
  return 0;
}

unsigned long CLogFile::Commit() { return settled(!m_oFile.isOpen() || m_oFile.sync()); }

unsigned long CLogFile::writeBack() { return settled(!m_oFile.isOpen() || m_oFile.writeBack()); }

unsigned long CLogFile::settled(bool ok) {
  if (ok) return 1;
  failed("Commit", errno, name());
  return 0;
}

unsigned char* CLogFile::getNextRecord(unsigned long filter) {
  m_bEndOfData = 0;  // set again only when this read finds the end
  for (;;) {
    m_ulRba += m_ulRecLen;
    m_ulRecLen = 0;
    const uint64_t start = m_oFile.readOffset();
    unsigned char header[sizeof(LOGHDR)];
    size_t got = m_oFile.read(header, sizeof header);
    if (got < sizeof header) {
      if (m_oFile.lastError() != 0) {
        failed("getNextRecord:header", m_oFile.lastError(), name());
        return nullptr;
      }
      // The end of the file, also inside a header: the end of the unit. The
      // read stays at the record's start, so a later read sees it whole.
      m_oFile.seek(start);
      m_bEndOfData = 1;
      return nullptr;
    }
    // What the header says of the record, with the one walk the writers
    // use: a record cut at the end may be in the middle of its writer's
    // append, which holds the file's lock: it is waited for, and the file
    // looked at again. The length the header declares is checked against
    // the bytes that the file holds before a buffer of that length is had.
    uint64_t total = 0;
    AuditStep::Kind kind = AuditStep::kNoRecord;
    int error = headerSays(header, start, &kind, &total);
    if (error == 0 && kind == AuditStep::kCut) {
      zebuFileStream::Hold wait(m_oFile, AuditFileLock::kShared);
      if (wait.error() == ETIMEDOUT) {
        failed("getNextRecord:detail", ETIMEDOUT, name());
        m_oFile.seek(start);
        return nullptr;
      }
      error = headerSays(header, start, &kind, &total);
    }
    if (error != 0) {
      failed("getNextRecord:detail", error, name());
      m_oFile.seek(start);
      return nullptr;
    }
    if (kind == AuditStep::kNoRecord) {
      if (!skipNoRecord(start)) return nullptr;
      continue;
    }
    if (kind == AuditStep::kCut) {
      // Its writer ended inside it: nothing after it is looked at, as the
      // record's own message may hold what reads as records. The next
      // append cuts it back; a later read begins here again.
      sayOnce(start, auditByteCount(m_ullSize - start) + " at offset " + std::to_string(start) +
                         " at the end of the log are no whole record: not read");
      m_oFile.seek(start);
      m_bEndOfData = 1;
      return nullptr;
    }
    if (!m_oBuffer.set(total)) return nullptr;
    memcpy(m_oBuffer.data(), header, sizeof header);
    const size_t rest = total - sizeof header;
    got = m_oFile.read(m_oBuffer.data() + sizeof header, rest);
    if (got < rest) {
      // The file was cut short under this read.
      failed("getNextRecord:detail", m_oFile.lastError() != 0 ? m_oFile.lastError() : ESTALE, name());
      m_oFile.seek(start);  // a later read begins at the record again
      return nullptr;
    }
    m_ulRecLen = static_cast<uint32_t>(total);
    const Verdict verdict = normaliseAndSelect(filter);
    if (verdict == Verdict::kBad) {
      m_oFile.seek(start);
      m_ulRecLen = 0;
      return nullptr;
    }
    m_ullReadEnd = m_oFile.readOffset();
    if (verdict == Verdict::kSelected) return returnRecord();
    if (isRemoveAccess()) {
      zebuCheck(m_pTmpLogFile != nullptr, "m_pTmpLogFile");
      CLogTmpFile* kept = static_cast<CLogTmpFile*>(m_pTmpLogFile);
      kept->m_ulRecLen = m_ulRecLen;
      if (kept->addRecord(TMPLOGHDR{}, m_oBuffer.data()) != 0) return nullptr;
    }
  }
}

int CLogFile::headerSays(const unsigned char* header, uint64_t start, AuditStep::Kind* kind, uint64_t* total) {
  *kind = auditHeaderSays(header, LOG_HDR_SIZE, start, m_ullSize, total);
  if (*kind != AuditStep::kCut) return 0;
  struct stat st;  // the size known may be old: looked at again
  if (fstat(m_oFile.fd(), &st) != 0) return errno;
  m_ullSize = uint64_t(st.st_size);
  *kind = auditHeaderSays(header, LOG_HDR_SIZE, start, m_ullSize, total);
  return 0;
}

void CLogFile::sayOnce(uint64_t start, const std::string& text) {
  // Said once for each place, however often a watching read comes back.
  if (m_ullSaidAt == start) return;
  m_ullSaidAt = start;
  displayMsg(2033, "getNextRecord", text.c_str(), name());
}

bool CLogFile::skipNoRecord(uint64_t start) {
  struct stat st;
  if (fstat(m_oFile.fd(), &st) != 0) {
    failed("getNextRecord:header", errno, name());
    return false;
  }
  m_ullSize = uint64_t(st.st_size);
  AuditRecordReader reader(m_oFile.fd());
  const AuditStep step = auditStepAt(reader, start, m_ullSize);
  if (step.kind == AuditStep::kError) {
    failed("getNextRecord:header", reader.error(), name());
    return false;
  }
  const uint64_t next = start + step.length;
  if (step.kind == AuditStep::kBlank && next < m_ullSize) {  // zero bytes that a writer blanked: skipped quietly
    m_oFile.seek(next);
    m_ulRecLen = static_cast<uint32_t>(next - start);
    return true;
  }
  const std::string bytes = auditByteCount(next - start) + " at offset " + std::to_string(start);
  if (step.kind == AuditStep::kNoRecord && next < m_ullSize) {
    sayOnce(start, bytes + (next - start == 1 ? " is" : " are") + " no audit record: skipped");
    m_oFile.seek(next);
    m_ulRecLen = static_cast<uint32_t>(next - start);
    return true;
  }
  // Nothing whole follows: the end of the unit for now. A later read looks
  // again from here, as a writer may cut these bytes back.
  if (step.kind == AuditStep::kNoRecord)
    sayOnce(start, bytes + " at the end of the log " + (next - start == 1 ? "is" : "are") +
                       " no whole record: not read");
  m_oFile.seek(start);
  m_bEndOfData = 1;
  return false;
}

unsigned long CLogFile::ResetTmpLog() { return m_pTmpLogFile->Reset(); }

TMPLOGHDR* CLogFile::restoreFiltered() {
  return reinterpret_cast<TMPLOGHDR*>(m_pTmpLogFile->getNextRecord(0));
}

unsigned long CLogFile::restoreRecsize(TMPLOGHDR*) {
  m_ulRecLen = m_pTmpLogFile->m_ulRecLen - static_cast<uint32_t>(sizeof(TMPLOGHDR));
  return 1;
}

unsigned long CLogFile::setName(const char* name) {
  m_pszName = name != nullptr ? name : "";
  return 1;
}

unsigned long CLogFile::setName(unsigned long unit, const char* directory, const char* logName) {
  std::string folder = directory != nullptr && *directory != '\0' ? directory : CAuditLog::logRoot();
  folder += logName != nullptr ? logName : "";
  char file[16];
  snprintf(file, sizeof file, "/ZEBU%04lX.LOG", unit);
  const std::string path = folder + file;
  // A name that does not fit is refused, never cut into another unit's name.
  int error = unit > 0xFFFF || path.size() > ZEBU_MAX_PATH ? ENAMETOOLONG : 0;
  if (error == 0 && mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST) error = errno;
  if (error != 0) {
    displayMsg(2014, "setName", strerror(error));
    m_pszName.clear();
    return 0;
  }
  m_pszName = path;
  return 1;
}

unsigned long CLogTmpFile::Open() {
  m_oFile.abandon();
  const char* folder = SettingText("TMPDIR", "/tmp");
  // Anonymous: the file goes when it is closed or the process ends.
  int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = std::string(folder) + "/zebutmpXXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) unlink(pattern.c_str());
  }
  if (fd < 0) {
    if (errno != 0) displayMsg(2014, "TmpFileOpen", strerror(errno));
    return 0;
  }
  m_oFile.adopt(fd, true);
  m_ulRecLen = 0;
  m_ulRba = 0;
  return 1;
}

unsigned long CLogTmpFile::Close() {
  if (!m_oFile.isOpen()) return 1;
  return m_oFile.close() ? 1 : 0;
}

unsigned long CLogTmpFile::addRecord(unsigned char* record) {
  if (record == nullptr) record = m_oBuffer.data();
  TMPLOGHDR prefix;
  memcpy(&prefix, record, sizeof prefix);
  return addRecord(prefix, record + sizeof prefix);
}

unsigned long CLogTmpFile::addRecord(const TMPLOGHDR& prefix, const unsigned char* record) {
  LOGHDR hdr;
  memcpy(&hdr, record, sizeof hdr);
  const uint64_t length = logRecordLength(hdr);
  TMPLOGHDR stored = prefix;
  stored.recordSlot = 0;  // the record follows the prefix; no address is stored
  if (length > LOG_RECORD_MAX || !m_oFile.append(&stored, sizeof stored) ||
      !m_oFile.append(record, length)) {
    failed("Internal: addRecord", length > LOG_RECORD_MAX ? EFBIG : errno, name());
    return ZEBU_ADD_FAILED;
  }
  m_ulRba += static_cast<uint32_t>(length + sizeof stored);
  return 0;
}

unsigned char* CLogTmpFile::getNextRecord(unsigned long) {
  m_ulRba += m_ulRecLen;
  m_ulRecLen = 0;
  m_bEndOfData = 0;
  if (!m_oFile.flush()) {
    failed("Internal: getNextRecord:header", errno, name());
    return nullptr;
  }
  unsigned char head[sizeof(TMPLOGHDR) + sizeof(LOGHDR)];
  size_t got = m_oFile.read(head, sizeof head);
  if (got < sizeof head) {
    failed("Internal: getNextRecord:header", m_oFile.lastError(), name());
    // Nothing more at a record's start is the end; anything else a failure.
    m_bEndOfData = got == 0 && m_oFile.lastError() == 0;
    return nullptr;
  }
  LOGHDR hdr;
  memcpy(&hdr, head + sizeof(TMPLOGHDR), sizeof hdr);
  if (hdr.type != LOG_TYPE_GET && hdr.type != LOG_TYPE_PUT) {
    displayMsg(2034, name());
    return nullptr;
  }
  if (hdr.version != LOG_VERSION) {
    displayMsg(2017);
    return nullptr;
  }
  const uint64_t length = logRecordLength(hdr);
  if (length > LOG_RECORD_MAX) {
    displayMsg(2027);
    return nullptr;
  }
  const size_t total = sizeof(TMPLOGHDR) + length;
  if (!m_oBuffer.set(total)) return nullptr;
  unsigned char* buffer = m_oBuffer.data();
  memcpy(buffer, head, sizeof head);
  const size_t rest = total - sizeof head;
  got = m_oFile.read(buffer + sizeof head, rest);
  if (got < rest) {
    if (m_oFile.lastError() != 0)
      failed("Internal: getNextRecord:detail", m_oFile.lastError(), name());
    else
      printf("\n! Internal: getNextRecord:detail:\n  An unknown error occurred at (%u:%u:%zu) in (%s)\n",
             m_ulRba, static_cast<unsigned>(sizeof(LOGHDR)), got, name());
    return nullptr;
  }
  m_ulRecLen = static_cast<uint32_t>(total);
  return buffer;
}
