// The utility's commands: PRINT, DELETE, COPY, TRANSFER and COMPRESS (REPLAY
// has a header of its own). The command reader builds them with their logs
// and options; the run performs them in order.
#ifndef ZEB_UTILITY_ZEBU_COMMANDS_H_
#define ZEB_UTILITY_ZEBU_COMMANDS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "utility/zebu_command.h"
#include "utility/zebu_replay.h"

class CLogTmp;

// Destination modes of COPY and TRANSFER.
inline constexpr uint32_t ZEBU_DEST_OVERWRITE = 1;
inline constexpr uint32_t ZEBU_DEST_APPEND = 2;

// The wait interval of a TRANSFER that watches its source without end.
inline constexpr uint32_t ZEBU_WAIT_FOREVER = 0xFFFFFFFF;

class CPrintCommand : public CSingleCommand {
 public:
  CPrintCommand() { m_ulReportLevel = REPORT_DETAIL; }
  // Lists or counts the selected records: 1, or 0 when the log cannot be
  // read to its end.
  unsigned long perform() override;
};

class CDeleteCommand : public CSingleCommand {
 public:
  // Deletes a multi-unit log: 1 when every part of it went.
  unsigned long perform() override;
};

class CCopyCommand : public CSingleCommand {
 public:
  // Appends the selected records to the destination, emptied first with
  // OVERWRITE; the source is only read. 1, or 0 after a failure.
  unsigned long perform() override;

  uint32_t m_ulDestMode = ZEBU_DEST_OVERWRITE;
};

class CTransferCommand : public CSingleCommand {
 public:
  // Moves the selected records: each reaches the destination's disk or
  // unit of work before the source gives it up. 0 when it was refused (a
  // log onto itself), else 1: a transfer that failed has said so, does not
  // stop the run, and fails it at its end (failedOnTheWay).
  unsigned long perform() override;

  uint32_t m_ulDestMode = ZEBU_DEST_APPEND;
  uint32_t m_ulWaitInterval = 0;  // ms; 0 no WAIT

 private:
  enum class Read { kRecord, kEnd, kFailed, kStop };
  void transfer();
  Read next(unsigned char** record);
  Read watch(unsigned char** record);
  bool commitBoth();
  void abandon(bool rollback);
  // false when the source could not be rewritten (said).
  bool writeBack();
};

class CCompressCommand : public CSingleCommand {
 public:
  CCompressCommand();
  ~CCompressCommand() override;
  // Rewrites the log without what only replay needs from the selected
  // records: 1, or 0 with the log left as it was.
  unsigned long perform() override;

 private:
  unsigned long firstPass();
  unsigned long secondPass();
  unsigned long fail();
  bool fitsCircularLog() const;

  std::unique_ptr<CLogTmp> m_pTmpLog;
  uint32_t read_ = 0;
  uint32_t written_ = 0;
  uint32_t cut_ = 0;
  uint32_t writtenBack_ = 0;
  std::vector<uint32_t> keptLengths_;
};

// Cuts a record that COMPRESS selected, in place: drops its REPLAY action,
// cuts its user and tag data to the audited byte count and removes an
// outbound record's workflow copy. True when the data was cut.
bool zebuCompressRecord(unsigned char* record);

#endif  // ZEB_UTILITY_ZEBU_COMMANDS_H_
