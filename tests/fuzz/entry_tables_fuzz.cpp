// Fuzz target of the common area's two entry tables as any process of the
// agent's group may leave them. The input overwrites the link and flag
// words of the entries (next, prev, flags; the application entries, then
// the subsystem entries) and the words of the area that describe the
// tables (bytes, entry count, free and active heads of each); its
// remaining bytes are list operations, two bytes each: claims, releases
// and reads of entries by index. Every table is checked, and mended when it does not hold
// together, before a list is used; nothing is read outside a table; and
// after each operation both lists of each table hold every entry once, the
// active ones linked both ways, the free ones forward only.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/sysv/zeb_anchor.h"
#include "foundation/base/zeb_error.h"
#include "tests/fuzz/fuzz_support.h"

// The area's reports of mended tables and refused indices: the agent logs
// them; here they only have to be made without a fault.
void zebError(void*, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
              unsigned long, const char*, const char*, const char*, const char*) {}

namespace {

constexpr char kTarget[] = "entry tables";
constexpr uint32_t kApplications = ZEB_APPLICATION_ENTRIES;
constexpr uint32_t kSubsystems = ZEB_SUBSYSTEM_ENTRIES;

// The input, read word by word from the front; missing bytes leave what
// the table holds.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename Word>
  void Over(Word* word) {
    const size_t length = std::min(sizeof(Word), size_ - std::min(size_, at_));
    memcpy(word, data_ + at_, length);
    at_ += sizeof(Word);
  }
  bool Left() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : (at_++, 0); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The area and its tables, made once under key files in the fuzzer's own
// folder.
Anchor& Area() {
  static Anchor* anchor = [] {
    setenv("ZEB_KEYFILEPREFIX", (FuzzFolder() + "/").c_str(), 1);
    auto* made = new Anchor(nullptr, ZEB_COMMON_SIZE, kApplications * sizeof(ApplicationEntry),
                            kSubsystems * sizeof(SubsystemEntry), 20480);
    if (!made->Valid()) FuzzFault(kTarget, "no common area");
    atexit([] { delete anchor; });
    return made;
  }();
  return *anchor;
}

// The fields of one table, as the area and its entries show them.
struct Table {
  EntryTable which;
  uint32_t CommonArea::*bytes;
  uint32_t CommonArea::*count;
  uint32_t made;
  size_t entrySize;
};
const Table kTables[] = {
    {ApplicationTable, &CommonArea::entry_table_size, &CommonArea::max_bc, kApplications, sizeof(ApplicationEntry)},
    {SubsystemTable, &CommonArea::subsystem_table_size, &CommonArea::max_subsystems, kSubsystems,
     sizeof(SubsystemEntry)},
};

struct Links {
  int32_t next;
  int32_t prev;
};

// The links of entry index, read through the anchor; null outside the table.
bool LinksOf(Anchor& anchor, const Table& table, int32_t index, Links* links) {
  if (table.which == ApplicationTable) {
    if (!anchor.get_entry(static_cast<unsigned long>(index), 0)) return false;
    *links = {anchor.entry()->next, anchor.entry()->prev};
  } else {
    if (!anchor.get_subsystem_entry(static_cast<unsigned long>(index), 0)) return false;
    *links = {anchor.subsystem_entry()->next, anchor.subsystem_entry()->prev};
  }
  return true;
}

void CheckLists(Anchor& anchor, const Table& table) {
  std::vector<int32_t> lists[2];
  if (anchor.FreeEntries(table.which, &lists[0]) != 0 || anchor.ActiveEntries(table.which, &lists[1]) != 0)
    FuzzFault(kTarget, "a list cannot be walked");
  const CommonArea& area = *anchor.uvo();
  const uint64_t count = area.*table.count;
  if (count * table.entrySize > std::min<uint64_t>(area.*table.bytes, table.made * table.entrySize))
    FuzzFault(kTarget, "the entry count exceeds the table");
  if (lists[0].size() + lists[1].size() != count) FuzzFault(kTarget, "the lists do not hold every entry");
  std::vector<bool> seen(count, false);
  for (int active = 0; active < 2; ++active) {
    const std::vector<int32_t>& list = lists[active];
    for (size_t i = 0; i < list.size(); ++i) {
      const int32_t index = list[i];
      if (index < 0 || static_cast<uint64_t>(index) >= count || seen[size_t(index)])
        FuzzFault(kTarget, "a list holds an entry outside the table or twice");
      seen[size_t(index)] = true;
      Links links;
      if (!LinksOf(anchor, table, index, &links)) FuzzFault(kTarget, "a listed entry cannot be read");
      const int32_t next = i + 1 < list.size() ? list[i + 1] : ZEB_NO_ENTRY;
      const int32_t prev = active && i > 0 ? list[i - 1] : ZEB_NO_ENTRY;
      if (links.next != next || links.prev != prev) FuzzFault(kTarget, "an entry's links do not match its list");
    }
  }
}

// One operation of the input.
void Operate(Anchor& anchor, uint8_t operation, int8_t index) {
  const Table& table = kTables[operation & 1];
  int32_t claimed = ZEB_NO_ENTRY;
  switch ((operation >> 1) % 3) {
    case 0:
      anchor.ClaimEntry(table.which, &claimed);
      break;
    case 1:
      anchor.ReleaseEntry(table.which, index);
      break;
    case 2: {
      Links links;
      LinksOf(anchor, table, index, &links);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Anchor& anchor = Area();
  CommonArea& area = *anchor.uvo();
  // A sound area, as the agent makes it.
  area.entry_table_size = kApplications * sizeof(ApplicationEntry);
  area.subsystem_table_size = kSubsystems * sizeof(SubsystemEntry);
  if (anchor.FormatTable(ApplicationTable, kApplications) != 0 || anchor.FormatTable(SubsystemTable, kSubsystems) != 0)
    FuzzFault(kTarget, "the tables cannot be formatted");

  // The entries' words first, while the counts still name every entry,
  // then the area's.
  Input input(data, size);
  for (uint32_t i = 0; i < kApplications && anchor.get_entry2(i, 0); ++i) {
    input.Over(&anchor.entry2()->next);
    input.Over(&anchor.entry2()->prev);
    input.Over(&anchor.entry2()->flags);
  }
  for (uint32_t i = 0; i < kSubsystems && anchor.get_subsystem_entry2(i, 0); ++i) {
    input.Over(&anchor.subsystem_entry2()->next);
    input.Over(&anchor.subsystem_entry2()->prev);
    input.Over(&anchor.subsystem_entry2()->flags);
  }
  input.Over(&area.entry_table_size);
  input.Over(&area.max_bc);
  input.Over(&area.free_index);
  input.Over(&area.active_index);
  input.Over(&area.subsystem_table_size);
  input.Over(&area.max_subsystems);
  input.Over(&area.free_subsystem_index);
  input.Over(&area.active_subsystem_index);
  for (const Table& table : kTables) CheckLists(anchor, table);
  while (input.Left()) {
    const uint8_t operation = input.Byte();
    Operate(anchor, operation, static_cast<int8_t>(input.Byte()));
    for (const Table& table : kTables) CheckLists(anchor, table);
  }
  return 0;
}
