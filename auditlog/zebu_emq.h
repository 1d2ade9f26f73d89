// The live server source: CLogUnitEmq registers the utility as the platform
// server named in an EMQ(element) reference and turns every request that
// reaches it into an audit record, as an audit plug-in would have written
// it; CLogEmq is the read-only log over it.
#ifndef ZEB_AUDITLOG_ZEBU_EMQ_H_
#define ZEB_AUDITLOG_ZEBU_EMQ_H_

#include <cstdint>
#include <functional>

#include "auditlog/zebu_log.h"
#include "auditlog/zebu_unit.h"
#include "platform/wyd/wyd_toolkit.h"

class CLogUnitEmq : public CLogUnit {
 public:
  // Longest wait for a request before the caller is asked whether to stop.
  static constexpr uint32_t kWaitSlice = 60000;  // toolkit units (ms)

  CLogUnitEmq() = default;

  unsigned long Open() override;
  unsigned long Close() override;
  unsigned long Create() override { return 0; }
  unsigned long Delete() override { return 0; }
  unsigned long DeleteAndReportError() override { return 0; }
  unsigned long Empty() override { return 0; }
  unsigned long Reset() override { return 0; }
  unsigned long addRecord(unsigned char*) override { return ZEBU_ADD_FAILED; }
  // Waits for the next request that is to be recorded (in slices, asking
  // the stop check between them) and returns it as a normalised record;
  // null when the wait failed or the caller asked to stop.
  unsigned char* getNextRecord(unsigned long filter) override;
  bool isAppendAccess() const override { return false; }
  bool isBrowseAccess() const override { return true; }
  bool isOverwriteAccess() const override { return false; }
  bool isRemoveAccess() const override { return false; }
  bool isSharedAccess() const override { return true; }
  bool isCompressAccess() const override { return false; }
  // A server name: at most 132 characters, never cut.
  unsigned long setName(const char* name) override;
  unsigned long setName(unsigned long, const char*, const char*) override { return 1; }

  // Asked between wait slices: true ends the read.
  std::function<bool()> m_fnStopRequested;

  uint32_t m_hServer = 0;
  // The process-wide blocks of the last request; null until the first read.
  WYDMESSAGE* m_pMsgDesc = nullptr;
  WYDMESSAGEINFO* m_pMsgInfo = nullptr;

 private:
  void report(const char* module) const;
  // Builds the record of the request in the buffer: false for a request of
  // a call type that is not recorded (or one too long for a record).
  bool buildRecord();
};

class CLogEmq : public CLog {
 public:
  CLogEmq(const char* element, unsigned long* ok);

  unsigned long Open() override;
  unsigned long Close() override { return m_pUnit->Close(); }
  unsigned long CycleIndex() override { return 0; }
  unsigned long Empty() override { return 0; }
  unsigned long addRecord(unsigned char*) override { return ZEBU_ADD_FAILED; }
  unsigned char* getNextRecord(unsigned long filter) override { return readCounted(filter); }

  CLogUnitEmq* unit() const { return static_cast<CLogUnitEmq*>(m_pUnit.get()); }
};

#endif  // ZEB_AUDITLOG_ZEBU_EMQ_H_
