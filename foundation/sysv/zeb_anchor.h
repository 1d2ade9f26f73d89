// Anchor: one process's view of the agent's common area and its two entry
// tables, with the accessors of the entries and the free and active lists
// of each table. The agent's area owner, its per-entry anchors and the exit
// library's registration derive from it. Callers hold the anchor lock (the
// area's anchor_lock) across every use of the area and of an entry; entry
// pointers stay valid only until the next get_entry, get_subsystem_entry or
// list operation (each may re-attach a grown table).
#ifndef ZEB_FOUNDATION_SYSV_ZEB_ANCHOR_H_
#define ZEB_FOUNDATION_SYSV_ZEB_ANCHOR_H_

#include <cstdint>
#include <vector>

#include "foundation/sysv/zeb_common_area.h"
#include "foundation/sysv/zeb_shm.h"

// The longest wait for the anchor lock. The sections under it are a few
// system calls long; a holder that takes longer has been stopped (a
// signal, a debugger, a frozen group), and a waiter goes on without the
// lock as its caller says, so that no process holds up another by
// stopping.
inline constexpr unsigned long ZEB_ANCHOR_LOCK_SECONDS = 5;

// Process-wide: traces of the area and entries at their get and put points.
extern int verbose;

enum EntryTable { ApplicationTable, SubsystemTable };

class Anchor {
 public:
  // Attaching side: the common area by its fixed key file, then both tables
  // from the ShmInfo records in it, each only when the area's creator made
  // it and it holds whole entries (a segment that another process named
  // there is refused). owner is passed to error reports.
  explicit Anchor(void* owner);
  // Owning side (the agent): creates the area and both tables and writes
  // the four sizes and the tables' ShmInfo into the area.
  Anchor(void* owner, unsigned long common_size, unsigned long entry_table_size,
         unsigned long subsystem_table_size, unsigned long dq_size);
  // The tables, then the area; an owner's segments and key files go too.
  virtual ~Anchor();
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;

  // Clears the four entry pointers.
  void Init();
  int Valid() const { return valid; }
  void* Owner() const { return owner; }
  // Made by the owning constructor: this process made the area and its
  // tables, and the words that describe them are its own to restore.
  bool Owning() const { return owning; }

  // A repair of the area that this process made: word names what was
  // wrong (a word of the area, or a table's lists), detail says how it was
  // and what was done. Here it goes to the error report of the anchor's
  // owner and is counted (TakeRepairs); the agent's anchors count it in the
  // operator log instead.
  virtual void ReportRepair(const char* word, const char* detail);
  // Repairs reported since the last call.
  uint32_t TakeRepairs();

  CommonArea* uvo() const { return common_shm; }
  ApplicationEntry* entry() const { return entry_shm; }
  ApplicationEntry* entry2() const { return entry2_shm; }
  SubsystemEntry* subsystem_entry() const { return subsystem_shm; }
  SubsystemEntry* subsystem_entry2() const { return subsystem2_shm; }
  Shm& common() { return common_area; }
  const Shm& common() const { return common_area; }

  int get_uvo();
  int put_uvo();
  // Re-attaches each table that the area's ShmInfo no longer names (a
  // table of the area's creator only, as the constructor); the owner
  // instead names its own table there again (a repair). 1 when both tables
  // are attached.
  int UpdateShm();
  // UpdateShm, then points entry() at entry index. 0 when a table cannot be
  // re-attached or the entry is not wholly inside the table.
  int get_entry(unsigned long index, int print);
  int put_entry(unsigned long index);
  // Points entry2() at entry index, without UpdateShm. 0 outside the table.
  int get_entry2(unsigned long index, int print);
  int put_entry2(unsigned long index);
  int get_subsystem_entry(unsigned long index, int print);
  int put_subsystem_entry(unsigned long index);
  int get_subsystem_entry2(unsigned long index, int print);
  int put_subsystem_entry2(unsigned long index);

  // The lists of a table, under the anchor lock. Claim, release and the
  // walks first UpdateShm, so they see a table grown by the agent; a table
  // that cannot be re-attached is reported (ZEBRC_FAILED_SHM_READ). Any
  // process of the agent's group can write the area, so its indices, links
  // and sizes are outside input: an entry exists when the attached segment
  // holds it, whatever the area's count says, and before every list
  // operation the table is checked (for the owner, the size and count
  // words match its segment; both lists run through valid indices without
  // loops, and every entry lies on exactly one of them). The owner
  // restores wrong size and count words from its segment, so that a repair
  // never drops an entry in use; lists that still fail the check are
  // rebuilt from the entries' own state (an entry whose flags say that a
  // registration holds it is active). Each repair is reported
  // (ReportRepair), and the operation goes on.
  //
  // Formats entries 0 to count - 1 as one free run (zeroed, next = i + 1,
  // -1 for the last, prev -1) and sets the entry count and both heads.
  // Returns 0, or ZEBRC_FAILED_SHM_WRITE when count entries do not fit.
  unsigned FormatTable(EntryTable table, uint32_t count);
  // Owner only: moves the table into a new segment count entries larger,
  // publishes it in the area and puts the new entries at the head of the
  // free list. Returns 0, ZEBRC_FAILED_SHM_EXPAND (reported) or
  // ZEBRC_FAILED_SHM_READ.
  unsigned GrowTable(EntryTable table, uint32_t count);
  // Moves the head of the free list to the head of the active list. Returns
  // 0 with *index set, ZEBRC_FAILED_NOROOM when no entry is free (not
  // reported), or ZEBRC_FAILED_SHM_READ.
  unsigned ClaimEntry(EntryTable table, int32_t* index);
  // Unlinks an active entry and pushes it on the free list. Returns 0 (also
  // for an entry that is free already) or ZEBRC_FAILED_SHM_READ (an index
  // outside the table).
  unsigned ReleaseEntry(EntryTable table, int32_t index);
  // The check (and repair) alone, for a caller that reads a list head
  // itself. Returns 0 or ZEBRC_FAILED_SHM_READ.
  unsigned MendTable(EntryTable table);
  // The indices of a list, head first. Return 0 or ZEBRC_FAILED_SHM_READ.
  unsigned ActiveEntries(EntryTable table, std::vector<int32_t>* indices);
  unsigned FreeEntries(EntryTable table, std::vector<int32_t>* indices);

  void print_uvo() const;
  void print_entry() const;
  void print_subsystem_entry() const;
  void Print() const;

 private:
  int RefreshTable(Shm*& table, ShmInfo& info, unsigned long entrySize, const char* word,
                   const char* label);
  // UpdateShm for the list operations; reports a failure. 1 when current.
  int ListTablesCurrent();

  void* owner;
  bool owning = false;
  uint32_t repairs = 0;
  CommonArea* common_shm = nullptr;
  ApplicationEntry* entry_shm = nullptr;
  ApplicationEntry* entry2_shm = nullptr;
  SubsystemEntry* subsystem_shm = nullptr;
  SubsystemEntry* subsystem2_shm = nullptr;
  Shm common_area;
  Shm* entry_table = nullptr;
  Shm* subsystem_table = nullptr;
  int valid = 0;
};

#endif  // ZEB_FOUNDATION_SYSV_ZEB_ANCHOR_H_
