// The multi-unit logs that the utility writes: CLogSecondary and its two
// policies, CLogCircular (at most lognum units, the oldest overwritten when
// all are full) and CLogLinear (up to 65535 units). The units lie in a
// folder of the log's own with an info file "first:last"; the info file is
// replaced whole, so that a run ending at any point leaves a log that reads.
// It names a file unit only once every unit before it is on disk: the file
// units that appending leaves are synced together at the next commit (or
// after a batch of them), and only then listed; a unit past the listed ones
// holds nothing committed and is emptied when appending reaches it again.
// Writers of one log take the folder's lock in turn.
#ifndef ZEB_AUDITLOG_ZEBU_SECONDARY_H_
#define ZEB_AUDITLOG_ZEBU_SECONDARY_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "auditlog/zebu_files.h"
#include "auditlog/zebu_log.h"

inline constexpr uint32_t ZEBU_NO_UNIT = 0x10000;

class CLogSecondary : public CAuditLog {
 public:
  CLogSecondary(int medium, const char* reference, unsigned long* ok);
  ~CLogSecondary() override;

  unsigned long Open() override;
  unsigned long Close() override;
  unsigned long RollbackClose() override;
  unsigned long CycleIndex() override;
  unsigned long Empty() override;
  unsigned long getLun() const override { return m_ulCurrentUnit; }
  bool atEnd() const override { return m_bAtEnd; }
  unsigned long DeleteAndReportError() override;
  // Syncs the current unit and the units left since the last commit, then
  // names them in the info file.
  unsigned long Commit() override;

  // A file log is rewritten through a recovery log in its folder (a plain
  // audit log file, readable as a primary log) that holds the new records
  // until the units hold them on disk; a queue log writes them from unit 0
  // in the unit of work of the read.
  unsigned long beginRewrite() override;
  unsigned long commitRewrite() override;
  void abortRewrite() override;

  // Forms the info-file path (and, when asked, makes the log's folder):
  // 1, or 0 after message 2014.
  unsigned long setLogicalLogInfoFile(bool create = true);
  // Moves writing on to the next unit: 1, or 0 (reported).
  unsigned long allocateUnit();

  std::string folder() const { return parentFolder() + m_sName; }
  const std::string& infoFile() const { return m_sInfoFile; }
  std::string recoveryFile() const { return folder() + "/zebulrec.log"; }

  uint32_t m_ulFirstUnit = 0;
  uint32_t m_ulCurrentUnit = ZEBU_NO_UNIT;
  uint32_t m_ulNumUnits = 0;
  uint32_t m_ulLastUnit = 0;

 protected:
  std::string target(bool* folder) const override;

  // The policies' append and read.
  unsigned long placeRecord(unsigned char* record, bool circular);
  unsigned char* readNext(unsigned long filter, bool circular);

 private:
  struct Rewrite;

  unsigned long nameUnit(uint32_t unit);
  bool writing() const;
  uint32_t logSize() const;
  // Reads the info file: 1 read, 0 missing, -1 not two unit numbers.
  int readInfo(uint32_t* first, uint32_t* last) const;
  // Has the units left since the last commit on disk, then writes the info
  // file when first or last changed.
  bool writeInfo(const char* module);
  // Has the file units that appending has left on disk with their
  // metadata, and closes their descriptors (also when a sync fails, which
  // is reported).
  bool syncLeftUnits(const char* module);
  // Waits for the pages of the oldest left unit still open (reporting a
  // failed write-back) and closes its descriptor.
  bool writeBackOldestLeft(const char* module);
  void dropLeftUnits();
  // Reports a failed take of the writers' lock (errno): one held past the
  // bound names the log's folder and the holder.
  void refuseWriters(const char* module) const;
  // Refuses a log that an interrupted rewrite left (waiting for a running
  // one to end): true when the log may be used.
  bool checkRecovery() const;
  // Syncs a file unit (a queue unit is left to its unit of work).
  bool syncFileUnit();
  // Closes the unit that appending leaves; a file unit's write-back starts
  // and it joins the left units, synced with their metadata at the next
  // commit.
  bool finishUnit();
  // Removes the file units past last, which an interrupted run may have
  // left unlisted: false (errno) when one of them cannot go.
  bool deleteUnitsAfter(uint32_t last);
  bool deleteUnits(bool reportEach);
  void dropTmpUnit();
  void closeUnit();
  // Writes the info file after writing, closes the unit and ends the
  // writers' lock: the unit's Close result, 0 when the info file failed.
  unsigned long closeLog(const char* module);
  unsigned long wrapAround();
  // Message 2047 (circular) or 2048 (linear) for a record the log cannot hold.
  void refuseRecord(uint32_t length, bool circular) const;
  bool rewriteFiles();

  std::string m_sInfoFile;
  std::string m_sInfoOnDisk;     // what the info file holds, as last read or written
  zebuFolderLock m_oWriters;
  bool m_bWriting = false;       // opened with an access that changes the log
  bool m_bForced = false;        // the next append starts a new unit
  bool m_bRetrying = false;      // an append is being repeated in a fresh unit
  bool m_bAtEnd = false;         // a read reached the end of the log
  bool m_bSyncFailed = false;    // a left unit could not be synced: nothing more is listed
  uint32_t m_ulUnitsMoved = 0;   // units a circular read moved through
  uint32_t m_ulListedLast = 0;   // a last unit that stays listed until Close
  uint32_t m_ulOpenFirst = 0;    // first and last as Open found them
  uint32_t m_ulOpenLast = 0;
  std::unique_ptr<Rewrite> m_pRewrite;

  // The file units that appending has left since the last sync. Each
  // one's pages start for the disk as it is left and are waited for a few
  // units later, through a descriptor kept open until then, so that a
  // failed write-back is seen; their metadata (sizes, blocks) reach the
  // disk with one sync of the file system for them all.
  struct LeftUnit {
    int fd;
    std::string name;
  };
  std::deque<LeftUnit> m_dOpenLeft;  // left units whose pages may still be on their way
  uint32_t m_ulLeftUnits = 0;        // units left since the last sync, open or written back
};

class CLogCircular : public CLogSecondary {
 public:
  using CLogSecondary::CLogSecondary;
  unsigned long addRecord(unsigned char* record) override { return placeRecord(record, true); }
  unsigned char* getNextRecord(unsigned long filter) override { return readNext(filter, true); }
};

class CLogLinear : public CLogSecondary {
 public:
  using CLogSecondary::CLogSecondary;
  unsigned long addRecord(unsigned char* record) override { return placeRecord(record, false); }
  unsigned char* getNextRecord(unsigned long filter) override { return readNext(filter, false); }
};

#endif  // ZEB_AUDITLOG_ZEBU_SECONDARY_H_
