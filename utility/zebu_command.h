// CSingleCommand: the base of the audit-log utility's commands. It holds
// what the command reader found in the script, turns the command's WHERE
// text into record-filter nodes, checks each record the command reads, and
// lists records in readable form.
#ifndef ZEB_UTILITY_ZEBU_COMMAND_H_
#define ZEB_UTILITY_ZEBU_COMMAND_H_

#include <stdio.h>

#include <cstdint>
#include <memory>

#include "auditlog/zebu_filter.h"
#include "auditlog/zebu_lsn.h"
#include "auditlog/zebu_string.h"
#include "auditfile/audit_record.h"

// Token values of the command language: single bits, so that the options a
// command accepts form a mask. AND and OR are also the WHERE links.
inline constexpr uint32_t TOKEN_PRINT = 0x1;
inline constexpr uint32_t TOKEN_COMPRESS = 0x2;
inline constexpr uint32_t TOKEN_REPLAY = 0x4;
inline constexpr uint32_t TOKEN_COPY = 0x8;
inline constexpr uint32_t TOKEN_TRANSFER = 0x10;
inline constexpr uint32_t TOKEN_QUEUE = 0x20;
inline constexpr uint32_t TOKEN_FILE = 0x40;
inline constexpr uint32_t TOKEN_DDNAME = 0x80;
inline constexpr uint32_t TOKEN_ARGUMENT = 0x100;
inline constexpr uint32_t TOKEN_WHERE = 0x200;
inline constexpr uint32_t TOKEN_DETAIL = 0x400;
inline constexpr uint32_t TOKEN_SUMMARY = 0x800;
inline constexpr uint32_t TOKEN_APPEND = 0x1000;
inline constexpr uint32_t TOKEN_OVERWRITE = 0x2000;
inline constexpr uint32_t TOKEN_WAIT = 0x4000;
inline constexpr uint32_t TOKEN_STOP = 0x8000;
inline constexpr uint32_t TOKEN_COUNT = 0x10000;
inline constexpr uint32_t TOKEN_SERVICE = 0x20000;
inline constexpr uint32_t TOKEN_EMQ = 0x40000;
inline constexpr uint32_t TOKEN_PQUEUE = 0x80000;
inline constexpr uint32_t TOKEN_PFILE = 0x100000;
inline constexpr uint32_t TOKEN_DELETE = 0x400000;
inline constexpr uint32_t TOKEN_AND = LINK_AND;
inline constexpr uint32_t TOKEN_OR = LINK_OR;
inline constexpr uint32_t TOKEN_SYNCPOINT = 0x40000000;
inline constexpr uint32_t TOKEN_COMMANDS =
    TOKEN_PRINT | TOKEN_COMPRESS | TOKEN_REPLAY | TOKEN_COPY | TOKEN_TRANSFER | TOKEN_DELETE;

// Report levels.
inline constexpr uint32_t REPORT_NONE = 0;
inline constexpr uint32_t REPORT_DETAIL = 1;
inline constexpr uint32_t REPORT_SUMMARY = 2;
inline constexpr uint32_t REPORT_COUNT = 3;

class CLog;
class Commands;

// True when the null that a log's read gave marks the end of the log,
// false when the read failed (the log has reported why).
bool zebuEndOfLog(const CLog& log);

class CSingleCommand {
 public:
  CSingleCommand();
  virtual ~CSingleCommand();
  CSingleCommand(const CSingleCommand&) = delete;
  CSingleCommand& operator=(const CSingleCommand&) = delete;

  // Stores the command's token and its text, blanks stripped at both ends.
  void setCommand(int token, const char* text);
  void setWhereClause(const char* text) { m_rsWhere = text; }
  void setReportLevel(uint32_t level) { m_ulReportLevel = level; }
  // Adds one blank and text to the command text (a later line of it).
  void appendCommandText(const char* text);

  uint32_t token() const { return m_ulToken; }
  const RWCString& commandText() const { return m_rsCommand; }
  const RWCString& whereClause() const { return m_rsWhere; }
  const RWCString& heading() const { return m_rsHeading; }
  uint32_t reportLevel() const { return m_ulReportLevel; }
  uint32_t syncPoint() const { return m_ulSyncPoint; }
  CLog* sourceLog() const { return m_pSrcLog.get(); }
  CLog* destinationLog() const { return m_pDestLog.get(); }

  // Performs the command: 1 good, 0 failed. The base does nothing.
  virtual unsigned long perform() { return 1; }
  // Whether the command failed after it began in a way that lets the run go
  // on with the next command (a TRANSFER): the run then ends with 8.
  bool failedOnTheWay() const { return m_bFailedOnTheWay; }

  // Appends the filter nodes of a WHERE text to filter (reset by the caller):
  // 1 when the whole text is valid, 0 after its message (2009, 2010, 2011).
  // An empty text adds nothing, so that every record passes.
  unsigned long processWhereClause(CFilter& filter, const RWCString& text) const;
  unsigned long processFilterField(CFilter& filter, RWCString text) const;
  unsigned long processFilterOptr(CFilter& filter, RWCString text) const;
  static int validField(const char* name);
  static int validOperator(const char* op);
  // 1 when value suits the field, 0 after the check's message.
  unsigned long validateWhereOperand(const char* value, int field) const;

  // Checks a normalised record before the command uses it: 1, or 0 after
  // its message (or silently for a record of unknown type or a detail
  // shorter than its kind, which the caller reports as 2017).
  unsigned long validateLogRecord(const unsigned char* record) const;

  // The record listing. printLogRecord prints a normalised, checked record:
  // SUMMARY six lines, DETAIL every block; 0 after message 2017 for a record
  // of unknown type.
  unsigned long printLogRecord(FILE* stream, const unsigned char* record, const CLsn& lsn,
                               unsigned long rba, unsigned long lun);
  // Prints a formatted item in the room of width columns left on the line,
  // indent blanks before it: an item that ends a line after others is pushed
  // to the right edge, and one that does not fit is wrapped once at its last
  // blank, '.' or '/'. Returns the column reached.
  short justify(FILE* stream, unsigned char width, int indent, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

 protected:
  friend class Commands;

  // What every command shows first: the heading, the command text between
  // two lines of asterisks, and its copy to the user log.
  void printPreamble();
  // The preamble, then the record filter emptied and built from the WHERE
  // text (before any log opens, so that a bad clause changes no log): 1, or
  // 0 after the clause's message.
  unsigned long startCommand();
  // A storage-queue source is read without taking its records.
  void browseSource();
  // Lists a record the source log just returned.
  unsigned long listRecord(const unsigned char* record);

  uint32_t m_ulReportLevel = REPORT_NONE;
  uint32_t m_ulToken = 0;
  RWCString m_rsCommand;
  RWCString m_rsWhere;
  RWCString m_rsHeading;          // the "**" lines before the command
  uint32_t m_ulSyncPoint = 0;     // records per unit of work; 0 none
  std::unique_ptr<CLog> m_pSrcLog;
  std::unique_ptr<CLog> m_pDestLog;  // COPY and TRANSFER
  bool m_bFailedOnTheWay = false;

 private:
  unsigned char rest() const { return m_sColumn >= 79 ? 0 : static_cast<unsigned char>(79 - m_sColumn); }
  void printSignature(FILE* stream, uint32_t signature, int indent);
  void printAppDef(FILE* stream, const WYDAPPDEF_2& appDef);
  void printSync(FILE* stream, const WYDSYNC& sync);
  void printWFlow(FILE* stream, const unsigned char* workflow, size_t available);
  unsigned long printMsg(FILE* stream, const WYDMSG_3& msg, const unsigned char* data,
                         unsigned long userLength, unsigned long tagLength);
  void printBytes(FILE* stream, const char* label, const unsigned char* bytes, bool closeLine);
  void printDump(FILE* stream, const char* title, const unsigned char* bytes, unsigned long length);

  short m_sColumn = 0;  // column reached on the current output line
};

#endif  // ZEB_UTILITY_ZEBU_COMMAND_H_
