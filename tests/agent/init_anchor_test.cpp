// The agent's area owner: the formatted area, the wait passes' answers to
// room requests, the stand-in refusal of subsystem registrations, and the
// end of both waits.
#include <future>

#include "foundation/sysv/zeb_notify.h"
#include "tests/agent/agent_test_support.h"

namespace {

using InitAnchorTest = AgentTest;

TEST_F(InitAnchorTest, FreshAreaIsFormatted) {
  WithArea([](InitAnchor& a) {
    const CommonArea* area = a.uvo();
    EXPECT_EQ(area->common_size, ZEB_COMMON_SIZE);
    EXPECT_EQ(area->max_bc, 10u);
    EXPECT_EQ(area->max_subsystems, 2u);
    EXPECT_EQ(area->max_wait, 15u);
    EXPECT_EQ(area->dq_size, 20480u);
    EXPECT_EQ(area->expand_allowed, 1u);
    EXPECT_EQ(area->free_index, 0);
    // -1 ends a chain: no entry is active yet, while the free chain starts at entry 0.
    EXPECT_EQ(area->active_index, -1);
    EXPECT_EQ(area->free_subsystem_index, 0);
    EXPECT_EQ(area->active_subsystem_index, -1);
    EXPECT_EQ(PidOf(&area->agent_proc.id), getpid());
  });
  std::vector<int32_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(Free(), expected);
}

TEST_F(InitAnchorTest, RoomRequestWithAFreeEntryIsAnsweredWithoutGrowth) {
  Notify room(KeyNotify, 1);
  WithArea([&](InitAnchor& a) {
    // Plays the part of a waiting process: the count says that one waits, and the reference tells
    // the pass which Notify to raise.
    a.uvo()->ApplicationsPending = 1;
    room.make_ref(&a.uvo()->application_room);
  });
  Notify newInlineService(&anchor_->uvo()->new_inline_service);
  // Raised before the wait, on the same thread: the raise must be kept, or the call below would
  // have nothing to wake it.
  ASSERT_EQ(newInlineService.raise(), Raised);
  // 0 is the result of a pass that did its work; after Terminate the same call gives 3.
  EXPECT_EQ(anchor_->WaitForNewInlineService(), 0u);
  EXPECT_EQ(room.wait(), Notified);  // raised once
  WithArea([](InitAnchor& a) {
    EXPECT_EQ(a.uvo()->ApplicationsPending, 0u);
    EXPECT_EQ(a.uvo()->max_bc, 10u);
  });
}

TEST_F(InitAnchorTest, RoomRequestOnAFullTableGrowsIt) {
  WithArea([](InitAnchor& a) {
    int32_t index = 0;
    // Claims until ClaimEntry fails, which uses up the ten entries and leaves none free for the
    // request.
    while (a.ClaimEntry(ApplicationTable, &index) == 0) {
    }
  });
  Notify room(KeyNotify, 1);
  WithArea([&](InitAnchor& a) {
    a.uvo()->ApplicationsPending = 1;
    room.make_ref(&a.uvo()->application_room);
  });
  Notify newInlineService(&anchor_->uvo()->new_inline_service);
  ASSERT_EQ(newInlineService.raise(), Raised);
  EXPECT_EQ(anchor_->WaitForNewInlineService(), 0u);
  EXPECT_EQ(room.wait(), Notified);
  // The table doubles from 10 to 20, and only the new indices are free: entries 0 to 9 stay
  // claimed through the growth.
  std::vector<int32_t> expected = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(Free(), expected);
  WithArea([](InitAnchor& a) {
    EXPECT_EQ(a.uvo()->max_bc, 20u);
    EXPECT_EQ(a.uvo()->entry_table_size, 20u * ZEB_APPLICATION_ENTRY_SIZE);
    EXPECT_EQ(a.uvo()->ApplicationsPending, 0u);
  });
}

TEST_F(InitAnchorTest, SubsystemRegistrationIsRefusedUntilSubsystemsAreServed) {
  StartWaits();
  int32_t index = -1;
  WithArea([&](InitAnchor& a) {
    ASSERT_EQ(a.ClaimEntry(SubsystemTable, &index), 0u);
    ASSERT_TRUE(a.get_subsystem_entry(index, 0));
    a.subsystem_entry()->flags = NewSubsystem;
  });
  Notify newSubsystem(&anchor_->uvo()->new_subsystem);
  ASSERT_EQ(newSubsystem.raise(), Raised);
  // The pass does not run on this thread, so the result is polled. Both of the area's two entries
  // must be free again and the flags of the claimed one cleared.
  EXPECT_TRUE(Eventually([&] {
    bool free = false;
    WithArea([&](InitAnchor& a) {
      std::vector<int32_t> indices;
      a.FreeEntries(SubsystemTable, &indices);
      free = indices.size() == 2 && a.get_subsystem_entry(index, 0) &&
             a.subsystem_entry()->flags == 0;
    });
    return free;
  }));
}

// Terminate ends both waits, which leave the area alone, and takes the
// agent's identity out of the area: a process that comes now does not claim
// an entry that nobody would serve.
TEST_F(InitAnchorTest, TerminateEndsBothWaitsAndWithdrawsTheAgent) {
  auto applications = std::async(std::launch::async, [this] {
    return anchor_->WaitForNewInlineService();
  });
  auto subsystems = std::async(std::launch::async, [this] {
    return anchor_->WaitForNewSubsystem();
  });
  // Nothing here waits for the two threads to reach their waits, so the end must hold whether
  // Terminate comes before or after they begin.
  anchor_->Terminate();
  EXPECT_EQ(applications.get(), 3u);
  EXPECT_EQ(subsystems.get(), 3u);
  EXPECT_EQ(anchor_->Reason(), 3u);
  WithArea([](InitAnchor& a) { EXPECT_EQ(PidOf(&a.uvo()->agent_proc.id), 0); });

  PlatformProcess& late = StartPlatform("business", "QUOTES");
  // The call still succeeds without an agent, but the process takes no entry: all ten remain free.
  EXPECT_EQ(late.Call("initialize"), "initialize 1");
  EXPECT_TRUE(Active().empty());
  EXPECT_EQ(Free().size(), 10u);
}

}  // namespace
