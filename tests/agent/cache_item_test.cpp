// The record holder's reference protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "agent/cache_item.h"
#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/base/zeb_log.h"
#include "foundation/dataqueue/zeb_record_block.h"
#include "tests/foundation/test_support.h"

namespace {

CacheItem* NewRecord(uint32_t length) {
  SingleUserItem* item = AllocItem();
  auto* record = static_cast<CacheItem*>(item);
  record->type = DataPerf;
  record->length = length;
  record->data = new char[length];
  memset(record->data, 'r', length);
  return record;
}

TEST(CacheItemTest, RecordThatNobodyKeepsIsFreedAtTheEndOfTheBracket) {
  CacheItem* record = NewRecord(728);
  BeginAddUsers(record);
  EXPECT_EQ(record->Users(), 1u);
  EndAddUsers(record);
  EXPECT_EQ(record, nullptr);
}

TEST(CacheItemTest, TwoHoldersTheSecondDropFrees) {
  CacheItem* dispatcher = NewRecord(36);
  BeginAddUsers(dispatcher);
  CacheItem* first = dispatcher;
  CacheItem* second = dispatcher;
  IncrementUsers(first);
  IncrementUsers(second);
  EndAddUsers(dispatcher);
  ASSERT_NE(dispatcher, nullptr);  // still held: the dispatcher's pointer stays
  EXPECT_EQ(first->Users(), 2u);
  DecrementUsers(first);
  EXPECT_NE(first, nullptr);  // the item lives on for the second holder
  EXPECT_EQ(second->Users(), 1u);
  EXPECT_EQ(second->data[35], 'r');
  DecrementUsers(second);
  EXPECT_EQ(second, nullptr);
}

TEST(CacheItemTest, HolderMayDropInsideTheBracket) {
  // A consumer on the dispatcher's own thread that takes and gives back a
  // reference does not free the record under the dispatcher.
  CacheItem* record = NewRecord(8);
  BeginAddUsers(record);
  CacheItem* consumer = record;
  IncrementUsers(consumer);
  DecrementUsers(consumer);
  EXPECT_NE(consumer, nullptr);
  EndAddUsers(record);
  EXPECT_EQ(record, nullptr);
}

TEST(CacheItemTest, HoldersOnManyThreadsFreeOnce) {
  constexpr int kHolders = 16;
  CacheItem* record = NewRecord(1532);
  BeginAddUsers(record);
  std::vector<CacheItem*> holders(kHolders, record);
  for (CacheItem*& h : holders) IncrementUsers(h);
  EndAddUsers(record);
  std::vector<std::thread> threads;
  for (CacheItem*& h : holders) threads.emplace_back([&h] { DecrementUsers(h); });
  for (std::thread& t : threads) t.join();
  int freed = 0;
  for (CacheItem* h : holders) freed += h == nullptr;
  EXPECT_EQ(freed, 1);  // only the last holder's pointer is nulled
}

TEST(CacheItemTest, DropWithoutReferenceIsReportedAndIgnored) {
  zebLogOk();
  TempLogFolder log;
  CacheItem* record = NewRecord(4);
  CacheItem* stray = record;
  DecrementUsers(stray);  // the count is 0: nobody holds it
  EXPECT_EQ(stray, record);
  std::vector<std::string> lines = log.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("RetCode(10081)"), std::string::npos) << lines[0];
  delete record;
}

// A record that a consumer keeps past the bracket marks its type, so that
// the reader gives later ones memory of their own (zeb_record_block.h); one
// that nobody keeps does not.
TEST(CacheItemTest, ARecordKeptPastTheBracketMarksItsType) {
  struct Case {
    uint32_t type;
    bool kept;
  };
  for (const Case c : {Case{DataInFlight, true}, Case{DataETE, false}}) {
    CacheItem* record = nullptr;
    {
      RecordBlockScope blocks;
      record = NewRecord(728);
    }
    record->type = c.type;
    ASSERT_TRUE(InRecordBlock(record));
    BeginAddUsers(record);
    CacheItem* holder = record;
    if (c.kept) IncrementUsers(holder);
    EndAddUsers(record);
    EXPECT_EQ(RecordTypeKept(c.type), c.kept) << c.type;
    if (c.kept) DecrementUsers(holder);
  }
}

}  // namespace
