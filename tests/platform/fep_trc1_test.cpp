// Trace units, filters by component prefix, stores and record contents.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/fep/trc1.h"

namespace {

// A store that keeps the records it receives.
struct Collector {
  // The handle is the Collector passed to TRC1_RegisterStore. The text is copied by its length, so
  // the record outlives the call and no terminator is needed.
  static void Write(void* handle, char* text, unsigned length, ...) {
    auto* self = static_cast<Collector*>(handle);
    std::lock_guard<std::mutex> hold(self->mutex);
    self->records.emplace_back(text, length);
  }
  // Moves the records out and leaves the member empty, so each call gives only what was written
  // since the one before. Tests that count step by step depend on this.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::move(records);
  }
  std::mutex mutex;
  std::vector<std::string> records;
};

// A failed creation is reported without ending the test; the handle then stays -1, which the
// facility refuses.
TRC1_FilterHandle NewFilter(const char* prefix, uint32_t level, int active) {
  TRC1_FilterHandle handle = -1;
  EXPECT_EQ(TRC1_NewFilter(&handle, level,
                           {prefix, static_cast<unsigned>(strlen(prefix)), 0},
                           active, 0, nullptr),
            0);
  return handle;
}

// Units named "ON." are on: the facility writes records of units that are on.
class Trc1Test : public ::testing::Test {
 protected:
  // One filter serves the whole suite and stays active. Tests that need a unit to start switched
  // off therefore use names outside "ON.".
  static void SetUpTestSuite() { NewFilter("ON.", TRC1_LEVEL_ALL, 1); }
  void SetUp() override {
    TRC1_SetStoreClass("FEP_TRC1", 8, 0);  // keep standard error quiet
    // Each test registers the same store name again with its own collector. This also starts the
    // store again after a test that left its class at 0.
    ASSERT_EQ(TRC1_RegisterStore("TEST", 4, &collector, Collector::Write, -1), 0);
  }
  Collector collector;
};

TEST_F(Trc1Test, UnitIsOffWithoutFilter) {
  TRC1_Unit unit("NOFILTER.unit");
  EXPECT_EQ(unit.Level(), 0u);
  EXPECT_FALSE(unit.On(TRC1_LEVEL_ENTRY_EXIT));
  EXPECT_FALSE(unit.On(TRC1_LEVEL_DUMP));
}

TEST_F(Trc1Test, FilterRaisesMatchingUnitsOnly) {
  TRC1_Unit inside("PFX.a.one");
  TRC1_Unit outside("PFY.a.one");
  TRC1_FilterHandle filter = NewFilter("PFX.a", TRC1_LEVEL_FLOW, 1);
  EXPECT_TRUE(inside.On(TRC1_LEVEL_FLOW));
  EXPECT_TRUE(inside.On(TRC1_LEVEL_ENTRY_EXIT));  // 0x40 is part of the flow level
  EXPECT_FALSE(inside.On(TRC1_LEVEL_ARGS));       // 0x800 is not
  EXPECT_FALSE(inside.On(TRC1_LEVEL_DUMP));
  EXPECT_FALSE(outside.On(TRC1_LEVEL_FLOW));

  TRC1_Unit later("PFX.a.two");  // a unit made after the filter gets its level
  EXPECT_TRUE(later.On(TRC1_LEVEL_FLOW));

  ASSERT_EQ(TRC1_SuspendFilter(filter), 0);
  EXPECT_FALSE(inside.On(TRC1_LEVEL_ENTRY_EXIT));
  EXPECT_FALSE(later.On(TRC1_LEVEL_ENTRY_EXIT));
  ASSERT_EQ(TRC1_ResumeFilter(filter), 0);
  EXPECT_TRUE(inside.On(TRC1_LEVEL_FLOW));
  // The tests leave their own filters suspended when they finish, so that no later unit is raised
  // by them.
  TRC1_SuspendFilter(filter);
}

TEST_F(Trc1Test, FiltersAddUp) {
  TRC1_Unit unit("SUM.unit");
  TRC1_FilterHandle flow = NewFilter("SUM", TRC1_LEVEL_FLOW, 1);
  TRC1_FilterHandle dump = NewFilter("SUM.u", TRC1_LEVEL_DUMP, 1);
  // A unit's level is the union of its active matching filters. "SUM" and "SUM.u" both match
  // "SUM.unit", and suspending one takes away only its own bits.
  EXPECT_EQ(unit.Level(), TRC1_LEVEL_FLOW | TRC1_LEVEL_DUMP);
  TRC1_SuspendFilter(flow);
  EXPECT_EQ(unit.Level(), TRC1_LEVEL_DUMP);
  TRC1_SuspendFilter(dump);
  EXPECT_EQ(unit.Level(), 0u);
}

TEST_F(Trc1Test, FilterCreatedSuspendedDoesNothingUntilResumed) {
  TRC1_Unit unit("SUSP.unit");
  TRC1_FilterHandle filter = NewFilter("SUSP", TRC1_LEVEL_ALL, 0);
  EXPECT_EQ(unit.Level(), 0u);
  TRC1_ResumeFilter(filter);
  EXPECT_EQ(unit.Level(), TRC1_LEVEL_ALL);
  TRC1_SuspendFilter(filter);
}

TEST_F(Trc1Test, UnknownHandlesAndStoresAreRefused) {
  // Neither handle was given out by TRC1_NewFilter: one is far too high, the other negative.
  EXPECT_EQ(TRC1_ResumeFilter(100000), -1);
  EXPECT_EQ(TRC1_SuspendFilter(-1), -1);
  EXPECT_EQ(TRC1_SetStoreClass("NOSUCH", 6, -1), -1);
  // A store needs both a writer and a name; each of these two calls lacks one of them.
  EXPECT_EQ(TRC1_RegisterStore("X", 1, nullptr, nullptr, -1), -1);
  EXPECT_EQ(TRC1_RegisterStore("", 0, nullptr, Collector::Write, -1), -1);
}

TEST_F(Trc1Test, RecordsCarryComponentLineAndText) {
  TRC1_Unit unit("ON.REC.unit");
  TRC1_Printf(unit, 12, "value %d of %s", 7, "seven");
  TRC1_Sync(unit, 13, "plain text");
  TRC1_Event(unit, 14, TRC1_ENTRY, "Thing::Do");
  TRC1_Event(unit, 15, TRC1_EXIT, "Thing::Do");
  std::vector<std::string> records = collector.Take();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_NE(records[0].find("REC.unit:12 value 7 of seven"), std::string::npos);
  EXPECT_NE(records[1].find("REC.unit:13 plain text"), std::string::npos);
  EXPECT_NE(records[2].find("REC.unit:14 Entry Thing::Do"), std::string::npos);
  EXPECT_NE(records[3].find("REC.unit:15 Exit Thing::Do"), std::string::npos);
}

TEST_F(Trc1Test, LongRecordsArriveWhole) {
  TRC1_Unit unit("ON.LONG.unit");
  std::string text(5000, 'x');
  // The bar marks the end of the text, so a record cut short anywhere in the 5000 characters fails
  // the search below.
  TRC1_Printf(unit, 1, "%s|", text.c_str());
  std::vector<std::string> records = collector.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(text + "|"), std::string::npos);
}

TEST_F(Trc1Test, DumpShowsBytesInHexAndText) {
  TRC1_Unit unit("ON.DUMP.unit");
  const char data[] = "ABCDEFGHIJKLMNOPQ";  // 17 bytes: two rows
  TRC1_Dump(unit, 3, "block", data, 17);
  std::vector<std::string> records = collector.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("block (17 bytes)"), std::string::npos);
  EXPECT_NE(records[0].find("0000  41 42 43"), std::string::npos);
  EXPECT_NE(records[0].find("ABCDEFGHIJKLMNOP"), std::string::npos);
  // A row holds 16 bytes, so the 17th, Q (hex 51), starts the row at offset 0010. The 15 missing
  // bytes take three columns each, which gives the 45 spaces that keep the text column aligned.
  EXPECT_NE(records[0].find("0010  51" + std::string(45, ' ') + "  Q"), std::string::npos);
}

TEST_F(Trc1Test, StoreClassZeroStopsAStoreAndAnyOtherStartsIt) {
  TRC1_Unit unit("ON.CLASS.unit");
  Collector second;
  ASSERT_EQ(TRC1_RegisterStore("SECOND", 6, &second, Collector::Write, 0), 0);
  TRC1_Sync(unit, 1, "one");
  EXPECT_EQ(second.Take().size(), 0u);
  // The low byte of 256 is zero, so this also shows that the class is not cut to eight bits before
  // it is compared with zero.
  ASSERT_EQ(TRC1_SetStoreClass("SECOND", 6, 256), 0);
  TRC1_Sync(unit, 2, "two");
  EXPECT_EQ(second.Take().size(), 1u);
  ASSERT_EQ(TRC1_SetStoreClass("TEST", 4, 0), 0);
  TRC1_Sync(unit, 3, "three");
  EXPECT_EQ(collector.Take().size(), 2u);  // "one" and "two" only
  EXPECT_EQ(second.Take().size(), 1u);
  // The second collector is local to this test, so its store must be stopped before the collector
  // goes out of scope.
  TRC1_SetStoreClass("SECOND", 6, 0);
}

// A writer that traces: the nested record is dropped instead of deadlocking.
TRC1_Unit nested_unit("ON.NEST.unit");
// Counted before the nested trace call, so a nested record that did reach the writer would show as
// a count above 1.
int nested_calls = 0;
void TracingWriter(void*, char*, unsigned, ...) {
  ++nested_calls;
  TRC1_Sync(nested_unit, 1, "from inside the writer");
}

TEST_F(Trc1Test, TraceFromInsideAWriterIsDropped) {
  // With the fixture's store stopped, the tracing writer is exercised without the collector.
  TRC1_SetStoreClass("TEST", 4, 0);
  ASSERT_EQ(TRC1_RegisterStore("NEST", 4, nullptr, TracingWriter, -1), 0);
  TRC1_Sync(nested_unit, 1, "outer");
  EXPECT_EQ(nested_calls, 1);
  TRC1_SetStoreClass("NEST", 4, 0);
}

// A filter change walks the units and sets their levels: the bytes where a
// destroyed unit lay stay as the destructor left them.
TEST_F(Trc1Test, DestroyedUnitLeavesTheFacility) {
  TRC1_FilterHandle filter = NewFilter("GONE", TRC1_LEVEL_ALL, 1);
  // Static storage keeps the bytes readable after the explicit destructor call, which ends the
  // unit but frees nothing.
  alignas(TRC1_Unit) static unsigned char storage[sizeof(TRC1_Unit)];
  auto* unit = new (storage) TRC1_Unit("GONE.unit");
  EXPECT_TRUE(unit->On(TRC1_LEVEL_FLOW));
  unit->~TRC1_Unit();
  unsigned char left[sizeof storage];
  // The snapshot is taken after the destructor, so a difference later can only come from a filter
  // change that still reaches the unit.
  std::memcpy(left, storage, sizeof storage);
  TRC1_SuspendFilter(filter);
  TRC1_ResumeFilter(filter);
  EXPECT_EQ(std::memcmp(left, storage, sizeof storage), 0);
  TRC1_SuspendFilter(filter);
  EXPECT_EQ(std::memcmp(left, storage, sizeof storage), 0);
}

// A trace point tests its unit, then writes; a filter suspended in between
// keeps the record out of the stores, as it keeps out those traced after it.
TEST_F(Trc1Test, ARecordWhoseUnitWasSwitchedOffMeanwhileIsDropped) {
  TRC1_Unit unit("LATE.unit");
  TRC1_FilterHandle all = NewFilter("LATE", TRC1_LEVEL_ALL, 1);
  TRC1_FilterHandle dumps = NewFilter("LATE", TRC1_LEVEL_DUMP, 0);
  // Both cases suspend the full filter after the unit has tested as on. In the first, the level
  // falls to 0 and nothing is written. In the second, the dump level remains: the two events are
  // dropped, but the formatted and the plain record still arrive, which gives 0 and 2.
  const struct {
    bool dumpsOn;           // a filter that keeps the unit's dumps on
    size_t eventsWritten;   // of an entry and an exit event
    size_t recordsWritten;  // of a formatted and a plain record
  } cases[] = {{false, 0, 0}, {true, 0, 2}};
  for (const auto& c : cases) {
    TRC1_ResumeFilter(all);
    if (c.dumpsOn) TRC1_ResumeFilter(dumps);
    ASSERT_TRUE(unit.On(TRC1_LEVEL_ENTRY_EXIT));
    ASSERT_TRUE(unit.On(TRC1_LEVEL_FLOW));
    TRC1_SuspendFilter(all);
    TRC1_Event(unit, 1, TRC1_ENTRY, "Late");
    TRC1_Event(unit, 2, TRC1_EXIT, "Late");
    EXPECT_EQ(collector.Take().size(), c.eventsWritten) << c.dumpsOn;
    TRC1_Printf(unit, 3, "flow %d", 3);
    TRC1_Sync(unit, 4, "flow");
    EXPECT_EQ(collector.Take().size(), c.recordsWritten) << c.dumpsOn;
    TRC1_SuspendFilter(dumps);
  }
}

TEST_F(Trc1Test, ScopeTracesEntryAndExitWhenOn) {
  TRC1_Unit unit("SCOPE.unit");
  { TRC1_Scope scope(unit, 5, "Quiet"); }
  EXPECT_EQ(collector.Take().size(), 0u);
  TRC1_FilterHandle filter = NewFilter("SCOPE", TRC1_LEVEL_ENTRY_EXIT, 1);
  { TRC1_Scope scope(unit, 6, "Loud"); }
  // The scope's block has closed by now, so its destructor has already written the exit record.
  std::vector<std::string> records = collector.Take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("Entry Loud"), std::string::npos);
  EXPECT_NE(records[1].find("Exit Loud"), std::string::npos);
  TRC1_SuspendFilter(filter);
}

}  // namespace
