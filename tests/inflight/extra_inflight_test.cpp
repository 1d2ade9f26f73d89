// The in-flight event context: what it takes from a registration, and its
// reference bracket.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/sysv/zeb_common_area.h"
#include "inflight/extra_inflight.h"

namespace {

TEST(ExtraInflight, TakesTheReceivingServiceFromItsRegistration) {
  InlineServiceInfo info;
  memset(info.NodeName, 'N', sizeof info.NodeName);  // no terminator in either field
  memset(info.ObjName, 'O', sizeof info.ObjName);
  info.InitDtl.Environment = 0x2040000;
  ExtraInflight extra(&info, WYDTIMESTAMP{100, 5});
  // The string constructor reads up to a null, so lengths of exactly 64 and 132 hold only if the
  // context terminates its own copies of the fields.
  EXPECT_EQ(std::string(extra.node), std::string(64, 'N'));
  EXPECT_EQ(std::string(extra.element), std::string(132, 'O'));
  EXPECT_EQ(extra.env, 0x2040000u);
  EXPECT_EQ(extra.Received().seconds, 100u);
  EXPECT_EQ(extra.Received().milliseconds, 5u);
  EXPECT_EQ(extra.Users(), 0u);

  ExtraInflight now;
  EXPECT_GT(now.Received().seconds, 0u);
  EXPECT_EQ(now.node[0], '\0');
}

TEST(ExtraInflight, TheBracketFreesAContextThatNoListTook) {
  ExtraInflight* untaken = new ExtraInflight;
  // With no IncrementUsers inside the bracket, its end finds no user and nulls the caller's
  // pointer.
  BeginAddUsers(untaken);
  EndAddUsers(untaken);
  EXPECT_EQ(untaken, nullptr);

  ExtraInflight* taken = new ExtraInflight;
  // Each list needs its own pointer, since DecrementUsers nulls the one it is given when the last
  // user goes: 2 to 1 leaves list1 set, 1 to 0 clears list2.
  ExtraInflight* list1 = taken;
  ExtraInflight* list2 = taken;
  BeginAddUsers(taken);
  IncrementUsers(taken);
  IncrementUsers(taken);
  EndAddUsers(taken);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->Users(), 2u);
  DecrementUsers(list1);
  EXPECT_NE(list1, nullptr);
  EXPECT_EQ(list2->Users(), 1u);
  DecrementUsers(list2);
  EXPECT_EQ(list2, nullptr);
}

}  // namespace
