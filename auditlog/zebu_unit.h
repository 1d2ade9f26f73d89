// CLogUnit: one physical container of audit records (a file, a storage
// queue or the live server source) as the logical logs drive it. Every unit
// returns the records it reads normalised (host byte order and character
// set, version 2) in its record buffer, and applies the process-wide record
// filter when asked to.
#ifndef ZEB_AUDITLOG_ZEBU_UNIT_H_
#define ZEB_AUDITLOG_ZEBU_UNIT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "auditlog/zebu_buffer.h"
#include "auditlog/zebu_filter.h"
#include "auditlog/zebu_lsn.h"

// Result of an append that failed (0 is success; a queue unit gives the
// toolkit's reason code instead).
inline constexpr unsigned long ZEBU_ADD_FAILED = ~0UL;

// Result of a storage-queue read that the toolkit failed; callers test it
// with zebuReadFailed before they use a record.
inline unsigned char* const ZEBU_READ_FAILED = reinterpret_cast<unsigned char*>(~uintptr_t{0});
inline bool zebuReadFailed(const unsigned char* record) { return record == ZEBU_READ_FAILED; }

// Longest unit file path; longest log name in a storage-queue unit name;
// longest application or client name in the toolkit's blocks.
inline constexpr size_t ZEBU_MAX_PATH = 259;
inline constexpr size_t ZEBU_MAX_QUEUE_LOG_NAME = 38;
inline constexpr size_t ZEBU_MAX_APPLICATION_NAME = 132;

// Stops the program when a rule of the code does not hold, naming it.
[[noreturn]] void zebuCheckFailed(const char* text);
inline void zebuCheck(bool holds, const char* text) {
  if (!holds) zebuCheckFailed(text);
}

// The prefix of every record in a temporary unit: where the record stood in
// its source, then (when read back) the record's address in the reader's
// buffer. The record follows it.
struct TMPLOGHDR {
  uint32_t lsnHigh;
  uint32_t lsnLow;
  uint32_t rba;
  uint32_t lun;
  uint32_t recordSlot;  // meaningless in the file
};
static_assert(sizeof(TMPLOGHDR) == 20);
static_assert(offsetof(TMPLOGHDR, rba) == 8);
static_assert(offsetof(TMPLOGHDR, lun) == 12);
static_assert(offsetof(TMPLOGHDR, recordSlot) == 16);

class CLogUnit {
 public:
  CLogUnit();
  virtual ~CLogUnit();
  CLogUnit(const CLogUnit&) = delete;
  CLogUnit& operator=(const CLogUnit&) = delete;

  // 1 for success and 0 for failure unless said otherwise.
  virtual unsigned long Open() = 0;
  virtual unsigned long Close() = 0;
  virtual unsigned long Create() = 0;
  virtual unsigned long Delete() = 0;
  virtual unsigned long DeleteAndReportError() = 0;
  virtual unsigned long Empty() = 0;
  virtual unsigned long Reset() = 0;
  // Appends m_ulRecLen bytes of record (null: the unit's own buffer): 0, or
  // ZEBU_ADD_FAILED (file units) or the toolkit's reason (queue units).
  virtual unsigned long addRecord(unsigned char* record) = 0;
  // The next record (with filter 1 the next one the filter selects), or null
  // at the end of the unit (m_bEndOfData set) or after a reported failure
  // (m_bEndOfData clear); a queue unit may give ZEBU_READ_FAILED.
  virtual unsigned char* getNextRecord(unsigned long filter) = 0;
  virtual bool isAppendAccess() const = 0;
  virtual bool isBrowseAccess() const = 0;
  virtual bool isOverwriteAccess() const = 0;
  virtual bool isRemoveAccess() const = 0;
  virtual bool isSharedAccess() const = 0;
  virtual bool isCompressAccess() const = 0;
  // Names the unit. A name that would not fit is refused (0, reported) and
  // leaves the unit without a name, so that it cannot open another unit.
  virtual unsigned long setName(const char* name) = 0;
  virtual unsigned long setName(unsigned long unit, const char* directory, const char* logName) = 0;
  virtual unsigned long Commit() { return 1; }
  virtual unsigned long Rollback() { return 1; }

  const char* name() const { return m_pszName.c_str(); }
  const unsigned char* record() const { return m_oBuffer.data(); }

  // The filter that every unit applies when asked to filter; set once by the
  // program before any command runs.
  static CFilter* m_poFilter;

  uint32_t m_ulRecLen = 0;     // length of the current record
  uint32_t m_iAccess = 0;      // access mode; meaning per kind of unit
  std::string m_pszName;       // file path or queue name
  zebuBuffer m_oBuffer;        // the current record
  CLsn m_oLsn{0u};             // sequence number of the current record
  uint32_t m_ulRba = 0;        // offset of the current record in the unit
  uint32_t m_ulLun = 0;        // number of the unit in its log
  uint32_t m_bEndOfData = 0;   // a read found the end of the unit
  CLogUnit* m_pTmpLogFile = nullptr;  // receives what a removing read skips

 protected:
  // Checks a raw header (36 bytes): the record's total length, or 0 after
  // its message (2017 unreadable, 2034 unknown type, 2027 too long).
  uint32_t recordLength(const unsigned char* rawHeader) const;

  enum class Verdict { kSelected, kSkipped, kBad };
  // Normalises the whole record in the buffer and upgrades an older one,
  // then applies the filter when asked. kBad after message 2017.
  Verdict normaliseAndSelect(unsigned long filter);

  // Names the unit when the name has at most limit characters: 1, or 0
  // after message 2014, with the unit left without a name.
  unsigned long setBoundedName(const char* name, size_t limit);

  // Makes the buffered record the current one and returns it.
  unsigned char* returnRecord();
};

#endif  // ZEB_AUDITLOG_ZEBU_UNIT_H_
