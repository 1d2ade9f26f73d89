// The common area and its tables: creation and attachment, the free and
// active lists, growth followed by another process, bounds, and tables
// whose indices or links were corrupted.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/sysv/zeb_anchor.h"
#include "foundation/base/zeb_reason.h"
#include "tests/sysv/sysv_test_support.h"

namespace {

using Indices = std::vector<int32_t>;

class AnchorTest : public SysvTest {
 protected:
  void SetUp() override {
    SysvTest::SetUp();
    agent = std::make_unique<Anchor>(nullptr, ZEB_COMMON_SIZE,
                                     ZEB_APPLICATION_ENTRIES * ZEB_APPLICATION_ENTRY_SIZE,
                                     ZEB_SUBSYSTEM_ENTRIES * ZEB_SUBSYSTEM_ENTRY_SIZE, 20480);
    ASSERT_EQ(agent->Valid(), 1);
    ASSERT_EQ(agent->FormatTable(ApplicationTable, ZEB_APPLICATION_ENTRIES), 0u);
    ASSERT_EQ(agent->FormatTable(SubsystemTable, ZEB_SUBSYSTEM_ENTRIES), 0u);
    area = agent->uvo();
  }
  void TearDown() override {
    agent.reset();
    SysvTest::TearDown();
  }

 public:
  Indices Active(EntryTable table = ApplicationTable) {
    Indices indices;
    EXPECT_EQ(agent->ActiveEntries(table, &indices), 0u);
    return indices;
  }
  Indices Free(EntryTable table = ApplicationTable) {
    Indices indices;
    EXPECT_EQ(agent->FreeEntries(table, &indices), 0u);
    return indices;
  }
  int32_t Claim(EntryTable table = ApplicationTable) {
    int32_t index = -1;
    EXPECT_EQ(agent->ClaimEntry(table, &index), 0u);
    return index;
  }
  ApplicationEntry* Entry(unsigned long index) {
    return agent->get_entry(index, 0) ? agent->entry() : nullptr;
  }

  std::unique_ptr<Anchor> agent;
  CommonArea* area = nullptr;
};

Indices Range(int32_t first, int32_t end) {
  Indices indices;
  for (int32_t i = first; i < end; ++i) indices.push_back(i);
  return indices;
}

TEST_F(AnchorTest, AFreshAreaHasTenFreeApplicationEntriesAndTwoSubsystemEntries) {
  EXPECT_EQ(area->common_size, ZEB_COMMON_SIZE);
  EXPECT_EQ(area->entry_table_size, 21640u);
  EXPECT_EQ(area->subsystem_table_size, 22200u);
  EXPECT_EQ(area->dq_size, 20480u);
  EXPECT_EQ(area->max_bc, 10u);
  EXPECT_EQ(area->free_index, 0);
  EXPECT_EQ(area->active_index, -1);
  EXPECT_EQ(Free(), Range(0, 10));
  EXPECT_EQ(Active(), Indices{});
  ApplicationEntry* last = Entry(9);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->next, -1);
  EXPECT_EQ(last->prev, -1);
  EXPECT_EQ(last->flags, 0u);
  EXPECT_EQ(area->max_subsystems, 2u);
  EXPECT_EQ(area->free_subsystem_index, 0);
  EXPECT_EQ(area->active_subsystem_index, -1);
  EXPECT_EQ(Free(SubsystemTable), Range(0, 2));
}

TEST_F(AnchorTest, ClaimedAndFreedEntriesKeepListOrder) {
  EXPECT_EQ(Claim(), 0);
  EXPECT_EQ(Claim(), 1);
  EXPECT_EQ(Claim(), 2);
  EXPECT_EQ(Active(), (Indices{2, 1, 0}));
  EXPECT_EQ(Entry(2)->prev, -1);
  EXPECT_EQ(Entry(1)->prev, 2);
  EXPECT_EQ(area->free_index, 3);
  ASSERT_EQ(agent->ReleaseEntry(ApplicationTable, 1), 0u);
  EXPECT_EQ(Active(), (Indices{2, 0}));
  Indices free = {1};
  for (int32_t i = 3; i < 10; ++i) free.push_back(i);
  EXPECT_EQ(Free(), free);
  ASSERT_EQ(agent->ReleaseEntry(ApplicationTable, 2), 0u);
  EXPECT_EQ(Active(), Indices{0});
  EXPECT_EQ(Entry(0)->prev, -1);
  ASSERT_EQ(agent->ReleaseEntry(ApplicationTable, 0), 0u);
  EXPECT_EQ(area->active_index, -1);
  EXPECT_EQ(Free().front(), 0);
}

TEST_F(AnchorTest, AFullTableHasNoRoom) {
  for (int i = 0; i < 2; ++i) Claim(SubsystemTable);
  int32_t index = 77;
  EXPECT_EQ(agent->ClaimEntry(SubsystemTable, &index), static_cast<unsigned>(ZEBRC_FAILED_NOROOM));
  EXPECT_EQ(index, 77);
}

TEST_F(AnchorTest, EntriesOutsideTheTableCannotBeRead) {
  EXPECT_EQ(agent->get_entry(9, 0), 1);
  EXPECT_EQ(agent->get_entry(10, 0), 0);
  EXPECT_EQ(agent->entry(), nullptr);
  EXPECT_EQ(agent->get_entry(static_cast<unsigned long>(-1), 0), 0);
  EXPECT_EQ(agent->get_entry2(10, 0), 0);
  EXPECT_EQ(agent->get_subsystem_entry(1, 0), 1);
  EXPECT_EQ(agent->get_subsystem_entry(2, 0), 0);
  EXPECT_EQ(agent->get_subsystem_entry2(2, 0), 0);
}

TEST_F(AnchorTest, AnAttachingAnchorSharesTheAgentsMapping) {
  Anchor exit(nullptr);
  ASSERT_EQ(exit.Valid(), 1);
  EXPECT_EQ(exit.uvo(), area);
  ASSERT_EQ(exit.get_entry(4, 0), 1);
  ASSERT_EQ(agent->get_entry(4, 0), 1);
  EXPECT_EQ(exit.entry(), agent->entry());
}

TEST(AnchorWithoutAgentTest, AttachingWithoutAnAgentIsInvalid) {
  setenv("ZEB_KEYFILEPREFIX", ("zs" + std::to_string(getpid()) + "none").c_str(), 1);
  PlatformInitialize("anchor_test", 1);
  Anchor exit(nullptr);
  EXPECT_EQ(exit.Valid(), 0);
  EXPECT_EQ(exit.UpdateShm(), 0);
  EXPECT_EQ(exit.get_entry(0, 0), 0);
  unsetenv("ZEB_KEYFILEPREFIX");
}

TEST_F(AnchorTest, TheTableGrowsFromTenToTwentyEntries) {
  for (int i = 0; i < 10; ++i) Claim();
  strcpy(Entry(3)->info.ObjName, "entry three");
  ShmInfo before = area->entry_shm_info;
  ASSERT_EQ(agent->GrowTable(ApplicationTable, 10), 0u);
  EXPECT_EQ(area->entry_table_size, 43280u);
  EXPECT_EQ(area->max_bc, 20u);
  EXPECT_NE(area->entry_shm_info.key.key, before.key.key);
  EXPECT_EQ(area->free_index, 10);
  EXPECT_EQ(Free(), Range(10, 20));
  EXPECT_EQ(Active().size(), 10u);
  EXPECT_STREQ(Entry(3)->info.ObjName, "entry three");
  EXPECT_EQ(Entry(19)->next, -1);
}

TEST_F(AnchorTest, GrowingKeepsEntriesThatAreStillFree) {
  Claim();
  Claim();
  ASSERT_EQ(agent->GrowTable(SubsystemTable, 2), 0u);
  ASSERT_EQ(agent->GrowTable(ApplicationTable, 10), 0u);
  Indices free = Range(10, 20);
  for (int32_t i = 2; i < 10; ++i) free.push_back(i);
  EXPECT_EQ(Free(), free);
  EXPECT_EQ(Free(SubsystemTable), (Indices{2, 3, 0, 1}));
  EXPECT_EQ(area->subsystem_table_size, 44400u);
}

// A process attached before the growth reaches the new entries at its next
// get_entry, and sees the old ones unchanged.
TEST_F(AnchorTest, AnotherProcessReattachesAGrownTable) {
  strcpy(Entry(3)->info.ObjName, "entry three");
  Channel attached, grown;
  pid_t exit = StartChild([&] {
    Anchor anchor(nullptr);
    if (!anchor.Valid() || anchor.get_entry(15, 0)) return 1;
    attached.Send();
    grown.Receive();
    if (!anchor.get_entry(15, 0)) return 2;
    ApplicationEntry* e = anchor.entry();
    if (e->next != 16 || e->prev != -1 || e->flags != 0) return 3;
    if (!anchor.get_entry(3, 0)) return 4;
    return strcmp(anchor.entry()->info.ObjName, "entry three") == 0 ? 0 : 5;
  });
  ASSERT_EQ(attached.Receive(), 'x');
  for (int i = 0; i < 10; ++i) Claim();
  ASSERT_EQ(agent->GrowTable(ApplicationTable, 10), 0u);
  grown.Send();
  EXPECT_EQ(JoinChild(exit), 0);
}

// Processes that register attach the table while the agent grows it (many
// registering at once make it grow): every attachment succeeds, on the old
// table or the new one, never on a name whose segment is already gone.
TEST_F(AnchorTest, AttachingWhileTheTableGrowsAlwaysSucceeds) {
  Channel started;
  pid_t child = StartChild([&] {
    started.Send();
    for (int i = 0; i < 3000; ++i)
      if (!Anchor(nullptr).Valid()) return 1;
    return 0;
  });
  ASSERT_EQ(started.Receive(), 'x');
  int status = 0;
  pid_t ended = 0;
  for (int grown = 0; grown < 300 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++grown)
    ASSERT_EQ(agent->GrowTable(ApplicationTable, 1), 0u);
  if (ended == 0) EXPECT_EQ(JoinChild(child), 0);
  else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A process attached before the agent grew the table (10 to 20 entries) and
// claimed entry 10 works on the grown table with its first list operation:
// each case runs one operation in that process and checks what it saw.
struct StaleListCase {
  const char* name;
  std::function<int(Anchor&)> operation;  // in the attached process: 1 when right
  Indices active;                         // the agent's lists afterwards
  Indices free;
};

void PrintTo(const StaleListCase& c, std::ostream* out) { *out << c.name; }

const Indices kActiveAfterGrowth = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

const StaleListCase kStaleListCases[] = {
    {"Claim",
     [](Anchor& a) {
       int32_t index = -1;
       return a.ClaimEntry(ApplicationTable, &index) == 0 && index == 11;
     },
     {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, Range(12, 20)},
    {"Release", [](Anchor& a) { return a.ReleaseEntry(ApplicationTable, 10) == 0; },
     Indices{9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
     {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    {"Active",
     [](Anchor& a) {
       Indices indices;
       return a.ActiveEntries(ApplicationTable, &indices) == 0 && indices == kActiveAfterGrowth;
     },
     kActiveAfterGrowth, Range(11, 20)},
    {"Free",
     [](Anchor& a) {
       Indices indices;
       return a.FreeEntries(ApplicationTable, &indices) == 0 && indices == Range(11, 20);
     },
     kActiveAfterGrowth, Range(11, 20)},
};

class StaleListTest : public AnchorTest, public ::testing::WithParamInterface<StaleListCase> {};

TEST_P(StaleListTest, AProcessAttachedBeforeGrowthSeesTheGrownTable) {
  const StaleListCase& c = GetParam();
  Channel attached, grown;
  pid_t exit = StartChild([&] {
    Anchor anchor(nullptr);
    if (!anchor.Valid()) return 1;
    attached.Send();
    grown.Receive();
    return c.operation(anchor) ? 0 : 2;
  });
  ASSERT_EQ(attached.Receive(), 'x');
  for (int i = 0; i < 10; ++i) Claim();
  ASSERT_EQ(agent->GrowTable(ApplicationTable, 10), 0u);
  EXPECT_EQ(Claim(), 10);
  grown.Send();
  EXPECT_EQ(JoinChild(exit), 0);
  EXPECT_EQ(Active(), c.active);
  EXPECT_EQ(Free(), c.free);
}

INSTANTIATE_TEST_SUITE_P(ListOperations, StaleListTest, ::testing::ValuesIn(kStaleListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnchorTest, ElementTypeThreeIsAClient) {
  InlineServiceInfo info;
  EXPECT_EQ(PidOf(&info.process.id), getpid());
  const std::pair<uint32_t, int> cases[] = {{1, 0}, {2, 0}, {3, 1}};
  for (const auto& [type, client] : cases) {
    info.ElementType = type;
    EXPECT_EQ(info.IsClient(), client) << type;
  }
}

struct CorruptionCase {
  const char* name;
  std::function<void(AnchorTest*, CommonArea*)> corrupt;
  std::function<unsigned(Anchor*)> operation;
  Indices active;  // the lists after the operation
  Indices free;
};

unsigned ClaimOne(Anchor* a) {
  int32_t index;
  return a->ClaimEntry(ApplicationTable, &index);
}
unsigned WalkActive(Anchor* a) {
  Indices indices;
  return a->ActiveEntries(ApplicationTable, &indices);
}
unsigned WalkFree(Anchor* a) {
  Indices indices;
  return a->FreeEntries(ApplicationTable, &indices);
}
unsigned ReleaseZero(Anchor* a) { return a->ReleaseEntry(ApplicationTable, 0); }
unsigned GrowTen(Anchor* a) { return a->GrowTable(ApplicationTable, 10); }

Indices Join(Indices first, const Indices& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Each case damages a table with two registrations (entries 1, then 0, on
// the active list with their flags set) and free entries 2 to 9, as any
// process of the agent's group can, then runs an operation: the damage is
// reported, both lists are rebuilt from the entries' flags (each in index
// order) and the operation goes on.
TEST_F(AnchorTest, ACorruptTableIsReportedRebuiltAndUsed) {
  auto next = [](AnchorTest* t, int32_t index, int32_t value) { t->Entry(index)->next = value; };
  const Indices claimedTwo = {2, 0, 1};
  const CorruptionCase cases[] = {
      {"free head out of range", [](AnchorTest*, CommonArea* a) { a->free_index = 10; }, ClaimOne,
       claimedTwo, Range(3, 10)},
      {"free head far out of range", [](AnchorTest*, CommonArea* a) { a->free_index = 77777; },
       ClaimOne, claimedTwo, Range(3, 10)},
      {"negative free head", [](AnchorTest*, CommonArea* a) { a->free_index = -7; }, ClaimOne,
       claimedTwo, Range(3, 10)},
      {"free link out of range", [&](AnchorTest* t, CommonArea*) { next(t, 2, 99999); }, ClaimOne,
       claimedTwo, Range(3, 10)},
      {"free head linked to itself", [&](AnchorTest* t, CommonArea*) { next(t, 2, 2); }, ClaimOne,
       claimedTwo, Range(3, 10)},
      {"active head out of range", [](AnchorTest*, CommonArea* a) { a->active_index = 0x7FFFFFF0; },
       WalkActive, {0, 1}, Range(2, 10)},
      {"free loop", [&](AnchorTest* t, CommonArea*) { next(t, 9, 2); }, WalkFree, {0, 1},
       Range(2, 10)},
      {"active loop", [&](AnchorTest* t, CommonArea*) { next(t, 0, 1); }, WalkActive, {0, 1},
       Range(2, 10)},
      {"active chain cut", [&](AnchorTest* t, CommonArea*) { next(t, 1, -1); }, WalkActive, {0, 1},
       Range(2, 10)},
      {"active link out of range", [&](AnchorTest* t, CommonArea*) { next(t, 1, 4000); },
       WalkActive, {0, 1}, Range(2, 10)},
      {"broken back link", [&](AnchorTest* t, CommonArea*) { t->Entry(0)->prev = 5; }, WalkActive,
       {0, 1}, Range(2, 10)},
      {"more entries than bytes",
       [](AnchorTest*, CommonArea* a) {
         a->max_bc = 1000;
         a->free_index = 500;
       },
       ClaimOne, claimedTwo, Range(3, 10)},
      {"release with a broken neighbour", [&](AnchorTest* t, CommonArea*) { t->Entry(0)->prev = 7; },
       ReleaseZero, {1}, Join({0}, Range(2, 10))},
      // The count is restored from the segment; the sound lists stay as
      // they were.
      {"growth of a table smaller than its count", [](AnchorTest*, CommonArea* a) { a->max_bc = 11; },
       GrowTen, {1, 0}, Join(Range(10, 20), Range(2, 10))},
  };
  for (const CorruptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(agent->FormatTable(ApplicationTable, ZEB_APPLICATION_ENTRIES), 0u);
    for (int32_t i : {Claim(), Claim()}) Entry(static_cast<unsigned long>(i))->flags = OldInlineService;
    c.corrupt(this, area);
    {
      TraceRecords trace("ZEB.anchor");
      EXPECT_EQ(c.operation(agent.get()), 0u);
      EXPECT_TRUE(trace.Has("table corrupt"));
    }
    TraceRecords after("ZEB.anchor");
    EXPECT_EQ(Active(), c.active);
    EXPECT_EQ(Free(), c.free);
    EXPECT_FALSE(after.Has("table corrupt"));
  }
}

// Words that describe the application table, written by another process
// of the group while three entries are held: a process that attached the
// area reads every entry that the segment holds, whatever the words say;
// the owner restores them from its own segment at its next list operation,
// keeps every held entry and reports the repair.
TEST_F(AnchorTest, TheOwnerRestoresTheWordsThatDescribeItsTable) {
  struct Case {
    const char* name;
    void (*corrupt)(CommonArea* area);
    bool attachable;  // another process can still attach the table
  };
  const Case cases[] = {
      {"count of one entry", [](CommonArea* a) { a->max_bc = 1; }, true},
      {"size of no entry", [](CommonArea* a) { a->entry_table_size = 0; }, true},
      {"size of one entry",
       [](CommonArea* a) { a->entry_table_size = sizeof(ApplicationEntry); }, true},
      {"name of no segment", [](CommonArea* a) { a->entry_shm_info.key.key = 0x7FFFFFF0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(agent->FormatTable(ApplicationTable, ZEB_APPLICATION_ENTRIES), 0u);
    for (int32_t i : {Claim(), Claim(), Claim()}) Entry(static_cast<unsigned long>(i))->flags = OldInlineService;
    const CommonArea before = *area;
    c.corrupt(area);
    if (c.attachable) {
      Anchor exit(nullptr);
      ASSERT_EQ(exit.Valid(), 1);
      EXPECT_EQ(exit.get_entry(2, 0), 1);
      EXPECT_EQ(exit.get_entry(9, 0), 1);
    }
    TraceRecords trace("ZEB.anchor");
    EXPECT_EQ(Claim(), 3);
    EXPECT_TRUE(trace.Has("table corrupt") || trace.Has("named another segment"));
    EXPECT_EQ(Active(), (Indices{3, 2, 1, 0}));
    EXPECT_EQ(Free(), Range(4, 10));
    EXPECT_EQ(area->max_bc, before.max_bc);
    EXPECT_EQ(area->entry_table_size, before.entry_table_size);
    EXPECT_EQ(memcmp(&area->entry_shm_info, &before.entry_shm_info, sizeof before.entry_shm_info), 0);
  }
}

// Asked for an entry that is not in the table, an operation refuses and
// reports it; an entry that is free already is released without change.
TEST_F(AnchorTest, AReleaseOutsideTheTableIsRefused) {
  Claim();
  Claim();
  TraceRecords trace("ZEB.anchor");
  EXPECT_EQ(agent->ReleaseEntry(ApplicationTable, 10), static_cast<unsigned>(ZEBRC_FAILED_SHM_READ));
  EXPECT_TRUE(trace.Has("refused"));
  EXPECT_EQ(agent->ReleaseEntry(ApplicationTable, 5), 0u);
  EXPECT_EQ(Active(), (Indices{1, 0}));
  EXPECT_EQ(Free(), Range(2, 10));
  EXPECT_FALSE(trace.Has("table corrupt"));
}

TEST_F(AnchorTest, DestroyingTheOwnerRemovesAreaTablesAndKeyFiles) {
  ASSERT_EQ(agent->GrowTable(ApplicationTable, 10), 0u);
  EXPECT_EQ(KeyFiles().size(), 3u);
  agent.reset();
  EXPECT_TRUE(KeyFiles().empty());
}

}  // namespace
