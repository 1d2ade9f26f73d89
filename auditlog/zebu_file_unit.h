// CLogFile, a log unit on a file, and CLogTmpFile, an anonymous temporary
// file that keeps records aside (each behind a TMPLOGHDR) while a removing
// read or a compression runs.
#ifndef ZEB_AUDITLOG_ZEBU_FILE_UNIT_H_
#define ZEB_AUDITLOG_ZEBU_FILE_UNIT_H_

#include <cstdint>
#include <string>

#include "auditfile/audit_record_walk.h"
#include "auditlog/zebu_file_stream.h"
#include "auditlog/zebu_unit.h"

// Access values of a file unit (an index, not bits).
inline constexpr uint32_t ZEBU_FACCESS_BROWSE = 0;
inline constexpr uint32_t ZEBU_FACCESS_APPEND = 1;
inline constexpr uint32_t ZEBU_FACCESS_OVERWRITE = 2;
inline constexpr uint32_t ZEBU_FACCESS_REMOVE = 4;
inline constexpr uint32_t ZEBU_FACCESS_LAST = 4;

class CLogFile : public CLogUnit {
 public:
  CLogFile();
  ~CLogFile() override;

  unsigned long Open() override;
  unsigned long Close() override;
  unsigned long Create() override { return 1; }  // a file comes into being when opened
  unsigned long Delete() override;
  unsigned long DeleteAndReportError() override;
  unsigned long Empty() override;
  unsigned long Reset() override;
  unsigned long addRecord(unsigned char* record) override;
  unsigned char* getNextRecord(unsigned long filter) override;
  bool isAppendAccess() const override { return m_iAccess & 1; }
  bool isBrowseAccess() const override { return !(m_iAccess & 4); }
  bool isOverwriteAccess() const override { return m_iAccess & 2; }
  bool isRemoveAccess() const override { return m_iAccess & 4; }
  bool isSharedAccess() const override { return true; }
  bool isCompressAccess() const override { return false; }
  unsigned long setName(const char* name) override;
  unsigned long setName(unsigned long unit, const char* directory, const char* logName) override;
  // Writes what was appended and has it on disk (fdatasync).
  unsigned long Commit() override;
  // Writes what was appended and has its pages on disk, leaving the
  // metadata to a later sync of the file system.
  unsigned long writeBack();

  // The records that a removing read kept aside, for writing them back:
  // rewinds the temporary unit; the next kept record behind its prefix (the
  // record follows at +20), or null at the end; the length of that record.
  unsigned long ResetTmpLog();
  TMPLOGHDR* restoreFiltered();
  unsigned long restoreRecsize(TMPLOGHDR*);

  // Offset just behind the last whole record that a read consumed, counted
  // in 64 bits (the relative byte address wraps at 4 GiB).
  uint64_t readEnd() const { return m_ullReadEnd; }
  zebuFileStream& stream() { return m_oFile; }
  // Message 2033 for a step that failed with error on file; one that waited
  // past its bound names what held it up.
  void failed(const char* module, int error, const char* file) const;

 protected:
  // What the header read at start says of its record (auditfile's walk), in
  // *kind and *total: the size already known answers, and the file is
  // looked at again only when the record would not fit. 0 or the error.
  int headerSays(const unsigned char* header, uint64_t start, AuditStep::Kind* kind, uint64_t* total);
  // After bytes at start that are no record: reads on at the next record
  // (true), saying what it skipped; false at the end of the file (the bytes
  // run to it, or to a record cut short) or after a reported failure.
  bool skipNoRecord(uint64_t start);
  // Says text with message 2033 once for the place start.
  void sayOnce(uint64_t start, const std::string& text);
  // Has every write append whole records as the audit logs' writers do,
  // with message 2033 for what settling the end cuts back or refuses.
  bool appendRecords();
  // 1 after a sync that succeeded; else message 2033 and 0.
  unsigned long settled(bool ok);

  zebuFileStream m_oFile;  // the open file; closed when none is open
  uint64_t m_ullReadEnd = 0;
  uint64_t m_ullSize = 0;        // the file's size as last looked at
  uint64_t m_ullSaidAt = UINT64_MAX;  // the offset of the last bytes said to be no record
};

class CLogTmpFile : public CLogFile {
 public:
  unsigned long Open() override;
  unsigned long Close() override;
  unsigned long Create() override { return 1; }
  unsigned long Delete() override { return 1; }
  // record: a TMPLOGHDR followed by a normalised record (null: the unit's
  // buffer after a read). 0, or ZEBU_ADD_FAILED after message 2033.
  unsigned long addRecord(unsigned char* record) override;
  // The same with the prefix and the record apart.
  unsigned long addRecord(const TMPLOGHDR& prefix, const unsigned char* record);
  // The next record behind its prefix, as written; no filter, no
  // translation. Null at the end of the file or after a reported failure.
  unsigned char* getNextRecord(unsigned long) override;
};

#endif  // ZEB_AUDITLOG_ZEBU_FILE_UNIT_H_
