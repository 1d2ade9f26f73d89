// The in-process view of the common area and its entry tables.
#include "foundation/sysv/zeb_anchor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_reason.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.anchor")

int verbose = 0;

// Reports code with the anchor's owner as the report's object.
#define ANCHOR_ERROR(owner, function, code, reason)                                 \
  zebError((owner), 10000 + static_cast<unsigned long>(code), 100, (reason), 0,    \
           ZEB_SEVERITY_ERROR, __LINE__, (function), ZEB_VERSION, __FILE_NAME__, #code)

namespace {

// The flags of an entry that a registration holds: claimed, or taken over.
constexpr uint32_t kHeldFlags = NewInlineService | OldInlineService;
static_assert(kHeldFlags == (NewSubsystem | OldSubsystem));

// The names of a table and of the words of the area that describe it.
struct TableWords {
  const char* table;
  const char* size;   // bytes of the table
  const char* count;  // entries
};
constexpr TableWords kApplicationWords = {"Application", "entry_table_size", "max_bc"};
constexpr TableWords kSubsystemWords = {"Subsystem", "subsystem_table_size", "max_subsystems"};

// One table seen through the fields of the area that describe it. Every
// index is checked against the entries that the attached segment holds:
// the kernel's size of the segment decides, which no process that writes
// into the area can change. The size and count words matter to the owner
// alone, which grows the table from them and restores them when they
// differ from its segment.
template <class Entry>
class EntryList {
 public:
  EntryList(Anchor* anchor, const TableWords& words, Shm*& table, ShmInfo& info, uint32_t& bytes,
            uint32_t& count, int32_t& freeHead, int32_t& activeHead)
      : anchor_(anchor), words_(words), table_(table), info_(info), bytes_(bytes), count_(count),
        freeHead_(freeHead), activeHead_(activeHead) {}

  // Entries wholly inside the attached segment.
  uint32_t Capacity() const {
    if (table_ == nullptr) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(table_->Size() / sizeof(Entry), INT32_MAX));
  }

  // The entry at index; null when it is not wholly inside the table.
  Entry* At(int32_t index) const {
    if (index < 0 || static_cast<uint32_t>(index) >= Capacity()) return nullptr;
    return static_cast<Entry*>(table_->address(static_cast<unsigned long>(index) * sizeof(Entry)));
  }

  unsigned Format(uint32_t count) {
    if (count > Capacity()) {
      const uint64_t fit = table_ != nullptr ? table_->Size() : 0;
      ZEB_FLOW("%s table of %lu bytes cannot hold %u entries", words_.table,
               static_cast<unsigned long>(fit), count);
      ANCHOR_ERROR(anchor_->Owner(), "Anchor::FormatTable", ZEBRC_FAILED_SHM_WRITE, count);
      return ZEBRC_FAILED_SHM_WRITE;
    }
    count_ = count;
    FormatRun(0, count, ZEB_NO_ENTRY);
    freeHead_ = count > 0 ? 0 : ZEB_NO_ENTRY;
    activeHead_ = ZEB_NO_ENTRY;
    return 0;
  }

  unsigned Grow(uint32_t count) {
    if (!Mend()) return ZEBRC_FAILED_SHM_READ;
    uint64_t grown = bytes_ + static_cast<uint64_t>(count) * sizeof(Entry);
    // The new table is named before the old one goes, so that a process
    // attaching meanwhile (AttachTable) finds one or the other.
    if (grown > UINT32_MAX || !Expand(table_, bytes_, static_cast<unsigned long>(grown), &info_)) {
      ANCHOR_ERROR(anchor_->Owner(), "Anchor::GrowTable", ZEBRC_FAILED_SHM_EXPAND, count);
      return ZEBRC_FAILED_SHM_EXPAND;
    }
    bytes_ = static_cast<uint32_t>(grown);
    const uint32_t first = count_;
    count_ = Capacity();
    // Entries still free stay on the list, behind the new ones.
    FormatRun(first, count, freeHead_);
    freeHead_ = static_cast<int32_t>(first);
    return 0;
  }

  unsigned Claim(int32_t* index) {
    if (!Mend()) return ZEBRC_FAILED_SHM_READ;
    if (freeHead_ == ZEB_NO_ENTRY) return ZEBRC_FAILED_NOROOM;
    int32_t i = freeHead_;
    Entry* e = At(i);
    Entry* head = activeHead_ != ZEB_NO_ENTRY ? At(activeHead_) : nullptr;
    freeHead_ = e->next;
    e->next = activeHead_;
    e->prev = ZEB_NO_ENTRY;
    if (head != nullptr) head->prev = i;
    activeHead_ = i;
    *index = i;
    return 0;
  }

  unsigned Release(int32_t index) {
    if (!Mend()) return ZEBRC_FAILED_SHM_READ;
    Entry* e = At(index);
    if (e == nullptr) return Refuse("release of entry", index);
    // In a sound table an entry without a predecessor that is not the
    // active head lies on the free list.
    if (e->prev == ZEB_NO_ENTRY && activeHead_ != index) {
      ZEB_FLOW("%s entry %d is free already", words_.table, index);
      return 0;
    }
    Entry* before = e->prev != ZEB_NO_ENTRY ? At(e->prev) : nullptr;
    Entry* after = e->next != ZEB_NO_ENTRY ? At(e->next) : nullptr;
    if (before == nullptr)
      activeHead_ = e->next;
    else
      before->next = e->next;
    if (after != nullptr) after->prev = e->prev;
    e->next = freeHead_;
    e->prev = ZEB_NO_ENTRY;
    freeHead_ = index;
    return 0;
  }

  // Free entries are linked forward only (prev -1); active ones both ways.
  unsigned Walk(int active, std::vector<int32_t>* indices) {
    indices->clear();
    if (!Mend()) return ZEBRC_FAILED_SHM_READ;
    for (int32_t i = active ? activeHead_ : freeHead_; i != ZEB_NO_ENTRY; i = At(i)->next)
      indices->push_back(i);
    return 0;
  }

 private:
  void FormatRun(uint32_t first, uint32_t count, int32_t lastNext) {
    for (uint32_t i = first; i < first + count; ++i) {
      Entry* e = At(static_cast<int32_t>(i));
      memset(static_cast<void*>(e), 0, sizeof(Entry));
      e->next = i + 1 < first + count ? static_cast<int32_t>(i + 1) : lastNext;
      e->prev = ZEB_NO_ENTRY;
    }
  }

  // What is wrong with the table, or null when it holds together: for the
  // owner, the size and count words match its segment; each list runs from
  // a valid head through valid links without a loop, free entries linked
  // forward only (prev -1), active ones both ways; and every entry lies on
  // exactly one list. The index concerned goes to *index.
  const char* Fault(int32_t* index) const {
    *index = static_cast<int32_t>(count_);
    if (table_ == nullptr) return "no table";
    if (anchor_->Owning() && WordsWrong()) return "entry count";
    const uint32_t capacity = Capacity();
    std::vector<bool> seen(capacity, false);
    uint32_t listed = 0;
    for (int active = 0; active < 2; ++active) {
      int32_t previous = ZEB_NO_ENTRY;
      for (int32_t i = active ? activeHead_ : freeHead_; i != ZEB_NO_ENTRY;) {
        *index = i;
        Entry* e = At(i);
        if (e == nullptr) return previous == ZEB_NO_ENTRY ? "list head" : "link";
        if (seen[static_cast<size_t>(i)]) return "loop or shared entry at";
        if (e->prev != (active ? previous : ZEB_NO_ENTRY)) return "back link of";
        seen[static_cast<size_t>(i)] = true;
        ++listed;
        previous = i;
        i = e->next;
      }
    }
    *index = static_cast<int32_t>(listed);
    return listed == capacity ? nullptr : "entries listed";
  }

 public:
  // Checks the table before a list operation and, when it does not hold
  // together, reports that and repairs it: the owner restores the size and
  // count words from its segment (never below the entries that it holds);
  // lists that still fail the check are rebuilt from the entries' own
  // state: an entry whose flags say that a registration holds it is
  // active, any other is free; each list in index order. False only when
  // there is no table to mend.
  bool Mend() {
    int32_t index = 0;
    const char* fault = Fault(&index);
    if (fault == nullptr) return true;
    ZEB_FLOW("%s table corrupt: %s %d", words_.table, fault, index);
    if (table_ == nullptr) {
      anchor_->ReportRepair(words_.count, "ZEBRC_FAILED_SHM_READ no table to mend");
      return false;
    }
    if (anchor_->Owning() && WordsWrong()) {
      RestoreWord(bytes_, static_cast<uint32_t>(table_->Size()), words_.size);
      RestoreWord(count_, Capacity(), words_.count);
      fault = Fault(&index);
      if (fault == nullptr) return true;
      ZEB_FLOW("%s table corrupt: %s %d", words_.table, fault, index);
    }
    char detail[160];
    snprintf(detail, sizeof detail, "ZEBRC_FAILED_SHM_READ %s table: %s %d; lists rebuilt",
             words_.table, fault, index);
    anchor_->ReportRepair(words_.table, detail);
    const uint32_t capacity = Capacity();
    int32_t lastFree = ZEB_NO_ENTRY;
    int32_t lastActive = ZEB_NO_ENTRY;
    freeHead_ = activeHead_ = ZEB_NO_ENTRY;
    for (int32_t i = 0; i < static_cast<int32_t>(capacity); ++i) {
      Entry* e = At(i);
      const bool active = (e->flags & kHeldFlags) != 0;
      int32_t& head = active ? activeHead_ : freeHead_;
      int32_t& last = active ? lastActive : lastFree;
      if (last == ZEB_NO_ENTRY)
        head = i;
      else
        At(last)->next = i;
      e->prev = active ? last : ZEB_NO_ENTRY;
      e->next = ZEB_NO_ENTRY;
      last = i;
    }
    return true;
  }

 private:
  // An operation asked for an entry that is not in the table: reported, and
  // nothing changes.
  unsigned Refuse(const char* what, int32_t index) const {
    ZEB_FLOW("%s table: %s %d refused", words_.table, what, index);
    ANCHOR_ERROR(anchor_->Owner(), "Anchor", ZEBRC_FAILED_SHM_READ,
                 static_cast<unsigned long>(index));
    return ZEBRC_FAILED_SHM_READ;
  }

  // The owner's size and count words differ from its segment.
  bool WordsWrong() const { return bytes_ != table_->Size() || count_ != Capacity(); }

  void RestoreWord(uint32_t& word, uint32_t value, const char* wordName) {
    if (word == value) return;
    char detail[160];
    snprintf(detail, sizeof detail, "ZEBRC_FAILED_SHM_READ %s table: %s was %u, restored to %u",
             words_.table, wordName, word, value);
    word = value;
    anchor_->ReportRepair(wordName, detail);
  }

  Anchor* anchor_;
  const TableWords& words_;
  Shm*& table_;
  ShmInfo& info_;
  uint32_t& bytes_;
  uint32_t& count_;
  int32_t& freeHead_;
  int32_t& activeHead_;
};

EntryList<ApplicationEntry> Applications(Anchor* anchor, CommonArea* area, Shm*& table) {
  return {anchor, kApplicationWords, table, area->entry_shm_info, area->entry_table_size,
          area->max_bc, area->free_index, area->active_index};
}

EntryList<SubsystemEntry> Subsystems(Anchor* anchor, CommonArea* area, Shm*& table) {
  return {anchor, kSubsystemWords, table, area->entry2_shm_info, area->subsystem_table_size,
          area->max_subsystems, area->free_subsystem_index, area->active_subsystem_index};
}

// The one place that tells the two tables apart.
template <class Operation>
unsigned OnTable(EntryTable table, Anchor* anchor, CommonArea* area, Shm*& entries,
                 Shm*& subsystems, Operation operation) {
  if (area == nullptr) return ZEBRC_FAILED_SHM_READ;
  if (table == ApplicationTable) {
    auto list = Applications(anchor, area, entries);
    return operation(list);
  }
  auto list = Subsystems(anchor, area, subsystems);
  return operation(list);
}

int IsValid(const Shm* shm) {
  unsigned long err;
  return shm != nullptr && shm->Valid(err);
}

// A table that the area's creator made, of whole entries. Any process of
// the agent's group can name a segment of its own in the area: no entry is
// claimed in it, and no registration waits for an agent that never reads
// it.
bool IsAgentTable(const Shm& table, pid_t creator, unsigned long entrySize) {
  if (table.Creator() == creator && table.Size() >= entrySize && table.Size() % entrySize == 0)
    return true;
  ZEB_FLOW("Segment of %lu bytes made by process %d refused as a table of the agent %d",
           table.Size(), static_cast<int>(table.Creator()), static_cast<int>(creator));
  return false;
}

// Attaches the table that info names, without the anchor lock, when it is
// a table of the area's creator. When the agent grows the table meanwhile,
// it removes the old one and info names the new one: that one is attached
// instead.
Shm* AttachTable(const ShmInfo& info, pid_t creator, unsigned long entrySize) {
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ShmInfo seen;
    memcpy(&seen, &info, sizeof seen);
    auto* table = new (std::nothrow) Shm(&seen);
    if (IsValid(table)) {
      if (IsAgentTable(*table, creator, entrySize)) return table;
      delete table;
      return nullptr;
    }
    if (table != nullptr && table->NotOurs())
      ZEB_FLOW("Segment under key %#x, which is not ours, refused as a table of the agent %d",
               seen.key.key, static_cast<int>(creator));
    delete table;
    if (memcmp(&seen, &info, sizeof seen) == 0) break;
  }
  return nullptr;
}

}  // namespace

Anchor::Anchor(void* anchorOwner) : owner(anchorOwner), common_area(KeyCommonRef, 0) {
  ZEB_ENTRY("Anchor::Anchor");
  ZEB_ARGS("owner = %p", anchorOwner);
  if (!IsValid(&common_area) || common_area.Size() < sizeof(CommonArea)) {
    ZEB_FLOW("Common area not attached");
    return;
  }
  common_shm = static_cast<CommonArea*>(common_area.address(0));
  entry_table = AttachTable(common_shm->entry_shm_info, common_area.Creator(),
                            sizeof(ApplicationEntry));
  subsystem_table = AttachTable(common_shm->entry2_shm_info, common_area.Creator(),
                                sizeof(SubsystemEntry));
  valid = IsValid(entry_table) && IsValid(subsystem_table);
  if (!valid) {
    delete entry_table;
    delete subsystem_table;
    entry_table = subsystem_table = nullptr;
  }
}

Anchor::Anchor(void* anchorOwner, unsigned long common_size, unsigned long entry_table_size,
               unsigned long subsystem_table_size, unsigned long dq_size)
    : owner(anchorOwner), owning(true), common_area(KeyCommon, common_size) {
  ZEB_ENTRY("Anchor::Anchor");
  ZEB_ARGS("owner = %p, sizes %lu %lu %lu %lu", anchorOwner, common_size, entry_table_size,
           subsystem_table_size, dq_size);
  if (!IsValid(&common_area) || common_area.Size() < sizeof(CommonArea) ||
      entry_table_size > UINT32_MAX || subsystem_table_size > UINT32_MAX || dq_size > UINT32_MAX) {
    ZEB_FLOW("Common area not created");
    return;
  }
  common_shm = static_cast<CommonArea*>(common_area.address(0));
  entry_table = new (std::nothrow) Shm(KeyShm, entry_table_size);
  subsystem_table = new (std::nothrow) Shm(KeyShm, subsystem_table_size);
  valid = IsValid(entry_table) && IsValid(subsystem_table);
  if (!valid) {
    delete entry_table;
    delete subsystem_table;
    entry_table = subsystem_table = nullptr;
    return;
  }
  common_shm->common_size = static_cast<uint32_t>(common_size);
  common_shm->entry_table_size = static_cast<uint32_t>(entry_table_size);
  common_shm->subsystem_table_size = static_cast<uint32_t>(subsystem_table_size);
  common_shm->dq_size = static_cast<uint32_t>(dq_size);
  entry_table->make_ref(&common_shm->entry_shm_info);
  subsystem_table->make_ref(&common_shm->entry2_shm_info);
}

Anchor::~Anchor() {
  delete entry_table;
  delete subsystem_table;
}

void Anchor::Init() {
  entry_shm = entry2_shm = nullptr;
  subsystem_shm = subsystem2_shm = nullptr;
}

int Anchor::get_uvo() {
  if (IsValid(&common_area)) common_shm = static_cast<CommonArea*>(common_area.address(0));
  if (verbose) print_uvo();
  return 1;
}

int Anchor::put_uvo() {
  if (verbose) print_uvo();
  return 1;
}

int Anchor::RefreshTable(Shm*& table, ShmInfo& info, unsigned long entrySize, const char* word,
                         const char* label) {
  if (IsValid(table) && table->isSameInfo(&info)) return 1;
  if (owning && IsValid(table)) {
    // The owner's table is the one it made: another process wrote the name.
    table->make_ref(&info);
    char detail[96];
    snprintf(detail, sizeof detail, "ZEBRC_FAILED_SHM_READ %s named another segment; restored",
             word);
    ZEB_FLOW("%s", detail);
    ReportRepair(word, detail);
    return 1;
  }
  ZEB_FLOW("%s", label);
  // The old table may be unmapped now: no pointer into it may be used.
  Init();
  if (table != nullptr) {
    table->Print();
    delete table;
  }
  // Read without the anchor lock too: a name that changes meanwhile is read
  // again.
  table = AttachTable(info, common_area.Creator(), entrySize);
  if (table == nullptr) return 0;
  table->Print();
  return 1;
}

int Anchor::UpdateShm() {
  if (common_shm == nullptr) return 0;
  int applications = RefreshTable(entry_table, common_shm->entry_shm_info,
                                  sizeof(ApplicationEntry), "entry_shm_info",
                                  "New Application Table");
  int subsystems = RefreshTable(subsystem_table, common_shm->entry2_shm_info,
                                sizeof(SubsystemEntry), "entry2_shm_info", "New Subsystem Table");
  return applications && subsystems;
}

void Anchor::ReportRepair(const char*, const char* detail) {
  ++repairs;
  zebError(owner, 10000 + ZEBRC_FAILED_SHM_READ, 100, 0, 0, ZEB_SEVERITY_ERROR, __LINE__, "Anchor",
           ZEB_VERSION, __FILE_NAME__, detail);
}

uint32_t Anchor::TakeRepairs() { return std::exchange(repairs, 0u); }

int Anchor::get_entry(unsigned long index, int print) {
  entry_shm = nullptr;
  if (!UpdateShm() || index > INT32_MAX) return 0;
  entry_shm = Applications(this, common_shm, entry_table).At(static_cast<int32_t>(index));
  if (entry_shm == nullptr) return 0;
  if (print && verbose) print_entry();
  return 1;
}

int Anchor::put_entry(unsigned long) {
  print_entry();
  return 1;
}

int Anchor::get_entry2(unsigned long index, int) {
  entry2_shm = nullptr;
  if (common_shm == nullptr || index > INT32_MAX) return 0;
  entry2_shm = Applications(this, common_shm, entry_table).At(static_cast<int32_t>(index));
  return entry2_shm != nullptr;
}

int Anchor::put_entry2(unsigned long) { return 1; }

int Anchor::get_subsystem_entry(unsigned long index, int print) {
  subsystem_shm = nullptr;
  if (!UpdateShm() || index > INT32_MAX) return 0;
  subsystem_shm = Subsystems(this, common_shm, subsystem_table).At(static_cast<int32_t>(index));
  if (subsystem_shm == nullptr) return 0;
  if (print && verbose) print_subsystem_entry();
  return 1;
}

int Anchor::put_subsystem_entry(unsigned long) {
  print_subsystem_entry();
  return 1;
}

int Anchor::get_subsystem_entry2(unsigned long index, int) {
  subsystem2_shm = nullptr;
  if (common_shm == nullptr || index > INT32_MAX) return 0;
  subsystem2_shm = Subsystems(this, common_shm, subsystem_table).At(static_cast<int32_t>(index));
  return subsystem2_shm != nullptr;
}

int Anchor::put_subsystem_entry2(unsigned long) { return 1; }

unsigned Anchor::FormatTable(EntryTable table, uint32_t count) {
  Init();
  return OnTable(table, this, common_shm, entry_table, subsystem_table,
                 [count](auto& list) { return list.Format(count); });
}

unsigned Anchor::GrowTable(EntryTable table, uint32_t count) {
  Init();
  return OnTable(table, this, common_shm, entry_table, subsystem_table,
                 [count](auto& list) { return list.Grow(count); });
}

// The list operations of an attaching process follow a growth made by the
// agent, as get_entry does, before they read a table.
int Anchor::ListTablesCurrent() {
  if (UpdateShm()) return 1;
  ZEB_FLOW("Entry tables cannot be re-attached");
  ANCHOR_ERROR(owner, "Anchor::UpdateShm", ZEBRC_FAILED_SHM_READ, 0);
  return 0;
}

unsigned Anchor::ClaimEntry(EntryTable table, int32_t* index) {
  if (!ListTablesCurrent()) return ZEBRC_FAILED_SHM_READ;
  return OnTable(table, this, common_shm, entry_table, subsystem_table,
                 [index](auto& list) { return list.Claim(index); });
}

unsigned Anchor::ReleaseEntry(EntryTable table, int32_t index) {
  if (!ListTablesCurrent()) return ZEBRC_FAILED_SHM_READ;
  return OnTable(table, this, common_shm, entry_table, subsystem_table,
                 [index](auto& list) { return list.Release(index); });
}

unsigned Anchor::MendTable(EntryTable table) {
  if (!ListTablesCurrent()) return ZEBRC_FAILED_SHM_READ;
  return OnTable(table, this, common_shm, entry_table, subsystem_table,
                 [](auto& list) { return list.Mend() ? 0u : unsigned{ZEBRC_FAILED_SHM_READ}; });
}

unsigned Anchor::ActiveEntries(EntryTable table, std::vector<int32_t>* indices) {
  if (!ListTablesCurrent()) return ZEBRC_FAILED_SHM_READ;
  return OnTable(table, this, common_shm, entry_table, subsystem_table,
                 [indices](auto& list) { return list.Walk(1, indices); });
}

unsigned Anchor::FreeEntries(EntryTable table, std::vector<int32_t>* indices) {
  if (!ListTablesCurrent()) return ZEBRC_FAILED_SHM_READ;
  return OnTable(table, this, common_shm, entry_table, subsystem_table,
                 [indices](auto& list) { return list.Walk(0, indices); });
}

void Anchor::print_uvo() const {
  const CommonArea* a = common_shm;
  if (a == nullptr || !zebTraceUnit.On(TRC1_LEVEL_FLOW)) return;
  ZEB_FLOW("ApplicationsPending = %u", a->ApplicationsPending);
  ZEB_FLOW("noroom = %u", a->noroom);
  ZEB_FLOW("free_index = %d", a->free_index);
  ZEB_FLOW("active_index = %d", a->active_index);
  ZEB_FLOW("max_bc = %u", a->max_bc);
  ZEB_FLOW("SubsystemsPending = %u", a->SubsystemsPending);
  ZEB_FLOW("noroom_subsystem = %u", a->noroom_subsystem);
  ZEB_FLOW("free_subsystem_index = %d", a->free_subsystem_index);
  ZEB_FLOW("active_subsystem_index = %d", a->active_subsystem_index);
  ZEB_FLOW("max_subsystems = %u", a->max_subsystems);
  a->entry_shm_info.Print();
  a->entry2_shm_info.Print();
  a->agent_proc.Print();
  a->new_inline_service.Print();
  a->new_subsystem.Print();
  a->application_room.Print();
  a->subsystem_room.Print();
  a->anchor_lock.Print();
  a->expand_lock.Print();
  a->subsystem_lock.Print();
  ZEB_FLOW("HttpList = %.*s", static_cast<int>(ZEB_HTTP_LIST_SIZE), a->HttpList);
}

void Anchor::print_entry() const {
  const ApplicationEntry* e = entry_shm;
  if (e == nullptr || !zebTraceUnit.On(TRC1_LEVEL_FLOW)) return;
  if (entry_table != nullptr) entry_table->Print();
  ZEB_FLOW("next = %d", e->next);
  ZEB_FLOW("prev = %d", e->prev);
  ZEB_FLOW("EteNumber = %u", e->ete_control.EteNumber);
  ZEB_FLOW("flags = %u", e->flags);
  e->dq_events[0].Print();
  e->dq_events[1].Print();
  e->dq_lock.Print();
  e->dq_shm_info.Print();
  e->info.Print();
}

void Anchor::print_subsystem_entry() const {
  const SubsystemEntry* e = subsystem_shm;
  if (e == nullptr || !zebTraceUnit.On(TRC1_LEVEL_FLOW)) return;
  ZEB_FLOW("next = %d", e->next);
  ZEB_FLOW("prev = %d", e->prev);
  ZEB_FLOW("flags = %u", e->flags);
  ZEB_FLOW("DqSize = %u", e->DqSize);
  ZEB_FLOW("NumCommands = %u", e->NumCommands);
  for (uint32_t i = 0; i < std::min(e->NumCommands, ZEB_COMMAND_SLOTS); ++i) {
    ZEB_FLOW("Name = %.*s, Parameters = %.*s", static_cast<int>(ZEB_COMMAND_TEXT_SIZE),
             e->commands[i].Name, static_cast<int>(ZEB_COMMAND_TEXT_SIZE), e->commands[i].Parameters);
  }
  e->dq_events[0].Print();
  e->dq_events[1].Print();
  e->dq_lock.Print();
  e->dq_shm_info.Print();
  e->subsystem_data.Print();
}

void Anchor::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("common_shm = %p", static_cast<void*>(common_shm));
  ZEB_FLOW("entry_shm = %p", static_cast<void*>(entry_shm));
  ZEB_FLOW("entry2_shm = %p", static_cast<void*>(entry2_shm));
  ZEB_FLOW("valid = %d", valid);
  common_area.Print();
}
