// The logical logs that the audit-log utility's commands work on: the base
// CLog, the directory-aware CAuditLog, the single-unit primary log that the
// audit plug-ins write (CLogPrimary) and the temporary log of a compression
// (CLogTmp). A log owns one unit at a time and keeps the unit's sequence
// number in step with what was read or written.
#ifndef ZEB_AUDITLOG_ZEBU_LOG_H_
#define ZEB_AUDITLOG_ZEBU_LOG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "auditlog/zebu_unit.h"

struct zebuLogSettings;
class RWCString;

// Media of a log.
inline constexpr int ZEBU_MEDIUM_QUEUE = 32;
inline constexpr int ZEBU_MEDIUM_FILE = 64;
inline constexpr int ZEBU_MEDIUM_LIVE = 128;

// Kinds of a log, named by aszLogTypes (zebu_names.h).
inline constexpr uint32_t ZEBU_LOG_PRIMARY = 0;
inline constexpr uint32_t ZEBU_LOG_SECONDARY = 1;
inline constexpr uint32_t ZEBU_LOG_EMQ = 2;

// Result of CLog::compare.
enum eXBOOL : uint32_t { XBOOL_SAME = 0, XBOOL_DIFFERENT = 1, XBOOL_ERROR = 2 };

class CLog {
 public:
  explicit CLog(int medium);
  // Makes the unit: a file unit for files, a storage-queue unit otherwise
  // (which reports through ok itself).
  CLog(int medium, unsigned long* ok);
  virtual ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  // Opens the log with the access mode set in its unit: 1 ok, 0 failed.
  virtual unsigned long Open() = 0;
  virtual unsigned long Close() = 0;
  // Records the log's unit bookkeeping after a commit.
  virtual unsigned long CycleIndex() = 0;
  virtual unsigned long Empty() = 0;
  // Appends one normalised record of the length set in the unit's
  // m_ulRecLen: 0, or ZEBU_ADD_FAILED.
  virtual unsigned long addRecord(unsigned char* record) = 0;
  // The next record, normalised; with filter 1 only records the filter
  // selects. Null at the end of the log or after a reported failure; a
  // storage-queue log may give ZEBU_READ_FAILED.
  virtual unsigned char* getNextRecord(unsigned long filter) = 0;
  virtual unsigned long RollbackClose() { return Close(); }
  virtual unsigned long getLun() const { return 0; }
  virtual unsigned long DeleteAndReportError();
  virtual void setName(const char* name) { m_sName = name != nullptr ? name : ""; }
  virtual unsigned long getRba() const { return m_pUnit->m_ulRba; }
  // After getNextRecord gave null: true at the end of the log (for a live
  // source: its caller asked it to stop), false after a reported failure.
  virtual bool atEnd() const { return m_pUnit->m_bEndOfData != 0; }

  // Rewrites the log in place with new contents, so that nothing is lost
  // whenever the process ends. After the log was opened and read,
  // beginRewrite starts a copy that the records given to addRecord (each of
  // the length set in the unit's m_ulRecLen) go to; commitRewrite puts the
  // copy in the log's place once it is on disk; abortRewrite drops it and
  // leaves the log as it was. 1 ok, 0 failed (reported); a log that cannot
  // be rewritten refuses beginRewrite.
  virtual unsigned long beginRewrite();
  virtual unsigned long commitRewrite();
  virtual void abortRewrite() {}

  // Whether the two logs are the same log.
  eXBOOL compare(const CLog* other) const;
  // Rewinds the log: the unit's sequence number and offset 0, its name
  // emptied, then the unit's Reset.
  unsigned long Reset();
  // Makes what was appended since the last commit durable: 1, or 0
  // (reported).
  virtual unsigned long Commit() { return m_pUnit->Commit(); }
  unsigned long Rollback() { return m_pUnit->Rollback(); }

  CLogUnit* getLogUnit() const { return m_pUnit.get(); }
  int medium() const { return m_iMedium; }
  uint32_t kind() const { return m_ulKind; }
  const char* name() const { return m_sName.c_str(); }

 protected:
  // Makes the log's unit for its medium: a file or storage-queue unit, or
  // their temporary kinds; *ok 1 when there is one.
  void makeUnit(unsigned long* ok, bool temporary);
  // Stores a new sequence number in the unit; a zero number also zeroes
  // the unit's offset.
  void setUnitLsn(const CLsn& lsn);
  // Reads through the unit and moves the sequence number on by the bytes
  // the unit moved past (modulo 2^32, so that files over 4 GiB work).
  unsigned char* readCounted(unsigned long filter);
  // What compare looks at: the file, or the folder of a multi-unit log,
  // that a file log names, or the queue name a queue log stands for.
  virtual std::string target(bool* folder) const;

  std::unique_ptr<CLogUnit> m_pUnit;
  uint32_t m_ulKind = ZEBU_LOG_PRIMARY;
  int m_iMedium;
  std::string m_sName;
};

class CAuditLog : public CLog {
 public:
  explicit CAuditLog(int medium);
  // Splits the reference at its last "/" into directory and name.
  CAuditLog(int medium, const char* reference, unsigned long* ok);

  const char* directory() const { return m_sDirectory.c_str(); }
  // The directory a log's own folder or file lies in: its directory, or the
  // log root when it has none.
  std::string parentFolder() const;

  // The settings and the log root, set once before any log is built.
  static zebuLogSettings* m_pCfg;
  static RWCString* m_prsVeskLogRoot;
  static const char* logRoot();

 protected:
  std::string m_sDirectory;
};

class CLogPrimary : public CAuditLog {
 public:
  CLogPrimary(int medium, const char* reference, unsigned long* ok);
  ~CLogPrimary() override;

  unsigned long Open() override;
  unsigned long Close() override;
  unsigned long CycleIndex() override { return 0; }
  unsigned long Empty() override;
  unsigned long addRecord(unsigned char* record) override;
  unsigned char* getNextRecord(unsigned long filter) override;
  unsigned long DeleteAndReportError() override;

  // A primary file is rewritten through a sibling file renamed over it
  // under the plug-ins' append lock, with the bytes they appended since the
  // last read kept as they are; a primary queue puts the records and
  // commits its unit of work with the removals of the read.
  unsigned long beginRewrite() override;
  unsigned long commitRewrite() override;
  void abortRewrite() override;

  // The file's path as the unit opens it.
  std::string path() const;
  // The rewrite's sibling file of a primary file.
  std::string siblingPath() const { return path() + ".zebunew"; }

 protected:
  std::string target(bool* folder) const override;

 private:
  unsigned long nameUnit();
  bool discardStaleSibling();
  void dropTmpUnit();

  struct Rewrite;
  std::unique_ptr<Rewrite> m_pRewrite;
};

class CLogTmp : public CAuditLog {
 public:
  CLogTmp(int medium, unsigned long* ok);

  unsigned long Open() override { return m_pUnit->Open(); }
  unsigned long Close() override { return m_pUnit->Close(); }
  unsigned long CycleIndex() override { return 0; }
  unsigned long Empty() override { return m_pUnit->Empty(); }
  unsigned long addRecord(unsigned char* record) override { return m_pUnit->addRecord(record); }
  // Appends a record behind its prefix (a file unit only).
  unsigned long addRecord(const TMPLOGHDR& prefix, const unsigned char* record);
  unsigned char* getNextRecord(unsigned long filter) override { return m_pUnit->getNextRecord(filter); }
  unsigned long getLun() const override { return m_pUnit->m_ulLun; }
  void setName(const char* name) override;
};

#endif  // ZEB_AUDITLOG_ZEBU_LOG_H_
