// CLogQ, a log unit on a platform storage queue (one audit record per
// message), and CLogTmpQ, a temporary queue made from the temporary model
// that keeps records aside with their position in the correlation id. The
// utility is one toolkit client of its client group; initClient makes it
// one, after checking that the audit plug-ins do not record that client's
// own traffic.
#ifndef ZEB_AUDITLOG_ZEBU_QUEUE_UNIT_H_
#define ZEB_AUDITLOG_ZEBU_QUEUE_UNIT_H_

#include <cstdint>

#include "auditlog/zebu_unit.h"
#include "platform/wyd/wyd_toolkit.h"

class RWCString;

// Access bits of a queue unit.
inline constexpr uint32_t ZEBU_QACCESS_BROWSE = 1;
inline constexpr uint32_t ZEBU_QACCESS_REMOVE = 2;
inline constexpr uint32_t ZEBU_QACCESS_SHARED = 4;
inline constexpr uint32_t ZEBU_QACCESS_APPEND = 16;
inline constexpr uint32_t ZEBU_QACCESS_OVERWRITE = 32;
inline constexpr uint32_t ZEBU_QACCESS_NO_UOW = 64;
inline constexpr uint32_t ZEBU_QACCESS_COMPRESS = 128;

class CLogQ : public CLogUnit {
 public:
  // Uses the shared client, initialising it on first use; *ok 1 when there
  // is one.
  explicit CLogQ(unsigned long* ok);
  ~CLogQ() override;

  unsigned long Open() override;
  unsigned long Close() override;
  unsigned long Create() override;
  unsigned long Delete() override;
  unsigned long DeleteAndReportError() override { return Delete(); }
  unsigned long Empty() override;
  unsigned long Reset() override;
  unsigned long addRecord(unsigned char* record) override;
  unsigned char* getNextRecord(unsigned long filter) override;
  bool isAppendAccess() const override { return m_iAccess & ZEBU_QACCESS_APPEND; }
  bool isBrowseAccess() const override { return m_iAccess & ZEBU_QACCESS_BROWSE; }
  bool isOverwriteAccess() const override { return m_iAccess & ZEBU_QACCESS_OVERWRITE; }
  bool isRemoveAccess() const override { return m_iAccess & ZEBU_QACCESS_REMOVE; }
  bool isSharedAccess() const override { return m_iAccess & ZEBU_QACCESS_SHARED; }
  bool isCompressAccess() const override { return m_iAccess & ZEBU_QACCESS_COMPRESS; }
  unsigned long setName(const char* name) override;
  // "ZEBU%04X." and the log's name (at most 38 characters; a longer name is
  // refused, never cut); the directory is not used.
  unsigned long setName(unsigned long unit, const char* directory, const char* logName) override;
  unsigned long Commit() override;
  unsigned long Rollback() override;

  // Registers the utility as a client of the group (at most 132 characters):
  // the handle, or 0 (reported). With dirOut it also hands out the
  // toolkit's directory interface and refuses a group whose client entry
  // names an audit plug-in with any logging set (message 2051).
  static uint32_t initClient(const char* clientGroup, wydDirInterface** dirOut);
  // Ends the shared client: 1 ok or nothing to end, 0 failed.
  static unsigned long termWydDflt();

  static uint32_t m_hWydDflt;
  static wydDirInterface* m_pDirInt;
  static RWCString* m_prsLogQClientName;

  uint32_t m_ulWaitInterval = 0;  // ms a get waits; 0 no wait
  uint32_t m_hClient = 0;
  uint32_t m_hQueue = 0;
  uint32_t m_bOwnClient = 0;

 protected:
  static const char* clientName();
  // Message 2015 with the toolkit's error (the last one when null).
  void report(const char* module, const char* function, const WYDERROR* error = nullptr) const;
  // Opens the queue with the options and model; retries once with a client
  // of its own when the shared handle is no longer valid. The failed
  // reason, or 0.
  uint32_t openQueue(uint32_t options, const char* model, WYDERROR* error);
  // Takes the next message (get options and unit-of-work flag) into the
  // buffer, checked against its own header: 1, 0 at no message (reason 20,
  // or a bad message after its report), or -1 when the toolkit failed.
  int getMessage(uint32_t options, uint32_t uow, WYDMESSAGE* message, WYDERROR* error);
  unsigned long put(unsigned char* record, uint32_t persistence, uint32_t putOptions, uint32_t uow,
                    const unsigned char* identifier, const char* module);
  void endOwnClient(const char* module);
};

class CLogTmpQ : public CLogQ {
 public:
  explicit CLogTmpQ(unsigned long* ok) : CLogQ(ok) {}

  unsigned long Open() override;
  unsigned long Create() override { return 1; }
  unsigned long Delete() override { return 1; }
  // Puts the record outside the unit of work with this unit's sequence
  // number, offset and unit number as its identifier.
  unsigned long addRecord(unsigned char* record) override;
  // Takes the next record off the queue and restores the position it was
  // put with; records that the filter does not select are dropped.
  unsigned char* getNextRecord(unsigned long filter) override;
};

// The error callback of the toolkit's directory interface.
unsigned long UlogDirIntExceptionHandler(unsigned long retCode, unsigned long opType,
                                         unsigned long reason, unsigned long, unsigned long,
                                         unsigned long line, const char* function,
                                         const char* version, const char* file,
                                         const char* errString);

#endif  // ZEB_AUDITLOG_ZEBU_QUEUE_UNIT_H_
