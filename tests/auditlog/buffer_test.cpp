// The record buffer: reuse of its memory and the rebuild of older records
// in the current layout.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>

#include "auditlog/zebu_buffer.h"
#include "testkit/audit_records.h"

namespace {

using auditfix::Bytes;
using auditfix::Order;
using auditfix::Spec;
using auditfix::WordAt;

// Whole seconds cut to 32 bits, so the result compares directly with the 32-bit time word that an
// upgraded record carries.
uint32_t Now() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<uint32_t>(now.tv_sec);
}

// Copies the bytes out, so the result stays usable when the buffer is set or upgraded again.
Bytes Contents(const zebuBuffer& buffer) { return Bytes(buffer.data(), buffer.data() + buffer.length()); }

// Spec of a version-1 record: header version 1, every block at its first
// version and packed.
Spec Version1(Spec s) {
  // The spec came by value, so callers can go on to change the result without touching the spec
  // they passed in.
  s.version = 1;
  s.appDefVersion = 1;
  s.msgVersion = 1;
  s.optsVersion = 1;
  return s;
}

TEST(RecordBuffer, UpgradesAVersion1GetRecord) {
  Spec old = Version1(Spec{});
  old.data = "0123456789abcdefghij";
  zebuBuffer buffer;
  // Rendered in reversed order, so the upgrade is checked together with the normalising that set
  // does beforehand.
  Bytes raw = auditfix::Render(old, Order::Reversed);
  // The upgrade stamps the current time into the record. Reading the clock on both sides of it
  // gives the bounds for that stamp.
  const uint32_t before = Now();
  ASSERT_EQ(buffer.set(raw.data(), raw.size()), 1u);
  EXPECT_EQ(buffer.translator().state(), 0);
  ASSERT_EQ(buffer.doUpgrade(), 1u);
  const uint32_t after = Now();

  // The current record, with what the upgrade gives to fields that the old
  // blocks lack.
  Spec current = old;
  current.version = 2;
  current.appDefVersion = 2;
  current.appText148 = current.appText280 = "";
  current.msgVersion = 3;
  current.word124 = 0;
  current.formatName = current.text268 = current.text769 = "";
  current.binary768 = 0;
  current.bufferWord = 0;
  current.optsVersion = 3;
  current.options = 0x00000005;
  for (uint32_t& w : current.optsWords2) w = 0;
  for (uint32_t& w : current.optsWords3) w = 0;
  current.apiProfile = current.errorProfile = "";
  current.optsBinary = Bytes(8, 0);

  Bytes upgraded = Contents(buffer);
  // 36 bytes precede the blocks, the blocks take 1744, and 20 data and 3 tag bytes follow: 1803 in
  // all.
  ASSERT_EQ(upgraded.size(), 36u + 1744 + 20 + 3);
  // Offset 588 holds the seconds and offset 592 the milliseconds, which must stay below 1000.
  const size_t msgTime = 36 + 424 + 128;
  EXPECT_GE(WordAt(upgraded, msgTime), before);
  EXPECT_LE(WordAt(upgraded, msgTime), after);
  EXPECT_LT(WordAt(upgraded, msgTime + 4), 1000u);
  // The stamp can't be predicted, so it is taken over from the result once its range is checked.
  // The comparison of the whole record then covers every other byte exactly.
  current.msgSeconds = WordAt(upgraded, msgTime);
  current.msgMilliseconds = WordAt(upgraded, msgTime + 4);
  EXPECT_EQ(upgraded, auditfix::Render(current));
  EXPECT_EQ(buffer.dataOffset(), 36u + 1744);
  EXPECT_EQ(buffer.tagOffset(), 36u + 1744 + 20);
}

TEST(RecordBuffer, UpgradesAVersion1PutWithAnOlderWorkflow) {
  Spec old = Version1(Spec{});
  old.put = true;
  old.elementType = 3;
  old.action = 3;
  old.workflowVersion = 3;
  old.routes = 2;
  zebuBuffer buffer;
  Bytes raw = auditfix::Render(old);
  ASSERT_EQ(buffer.set(raw.data(), raw.size()), 1u);
  ASSERT_EQ(buffer.doUpgrade(), 1u);
  Bytes record = Contents(buffer);

  // The workflow starts at 1928. Its 2700 bytes are 812 before the routes plus two routes of 944
  // each.
  const size_t workflow = 36 + 1892;
  ASSERT_EQ(record.size(), workflow + 2700 + old.data.size() + old.tag.size());
  EXPECT_EQ(WordAt(record, 4), 2u);
  // This length leaves out the 36 bytes in front of the blocks: 1892 + 2700 = 4592.
  EXPECT_EQ(WordAt(record, 24), 1892u + 2700);
  EXPECT_EQ(WordAt(record, workflow), 5u);
  EXPECT_EQ(WordAt(record, workflow + 4), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&record[workflow + 278]), "AUDITNAME");
  for (size_t route = 0; route < 2; ++route) {
    // Route 0 is at 2740 and route 1 at 3684.
    const size_t at = workflow + 812 + 944 * route;
    EXPECT_EQ(WordAt(record, at), 1 + route);
    EXPECT_STREQ(reinterpret_cast<const char*>(&record[at + 270]), ("CLIENT" + std::to_string(route)).c_str());
    EXPECT_EQ(WordAt(record, at + 404), 0x400 + route);
    EXPECT_EQ(WordAt(record, at + 408), 310u);
    EXPECT_EQ(record[at + 412], 0);
  }
  // Put options of version 1 become version 3 without the 0x40000000 bit
  // and with the newer words zero; the service block is copied.
  const size_t opts = 36 + 1368;
  EXPECT_EQ(WordAt(record, opts + 4), 3u);
  EXPECT_EQ(WordAt(record, opts + 8), 5u);
  EXPECT_EQ(WordAt(record, opts + 64), 0u);
  EXPECT_EQ(WordAt(record, opts + 368), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&record[36 + 1748 + 8]), "BILLING");
  // Data and tag together are 18 bytes and stay at the very end, behind the enlarged workflow.
  EXPECT_EQ(Bytes(record.end() - 18, record.end()), auditfix::AsBytes(old.data + old.tag));
}

TEST(RecordBuffer, UpgradeLaysOutTheDeclaredBytesOnly) {
  // The descriptor claims far more data and tag than the record holds.
  Spec old = Version1(Spec{});
  old.data = "abc";
  old.dataLength = 100000;
  old.tagLength = 70000;
  zebuBuffer buffer;
  Bytes raw = auditfix::Render(old);
  ASSERT_EQ(buffer.set(raw.data(), raw.size()), 1u);
  ASSERT_EQ(buffer.doUpgrade(), 1u);
  Bytes record = Contents(buffer);
  // Only the 3 data and 3 tag bytes that are present get laid out, giving 1786 bytes in place of
  // the 170000 claimed.
  ASSERT_EQ(record.size(), 36u + 1744 + 3 + 3);
  EXPECT_EQ(Bytes(record.end() - 6, record.end()), auditfix::AsBytes("abcTAG"));
  // The claimed data length survives in the descriptor although the record holds less, so this
  // word is no measure of the bytes that follow.
  EXPECT_EQ(WordAt(record, 36 + 424 + 92), 100000u);
  EXPECT_EQ(WordAt(record, 36 + 424 + 100), 100000u);
  EXPECT_EQ(WordAt(record, 36 + 424 + 104), 0u);
  EXPECT_EQ(WordAt(record, 36 + 424 + 120), 0u);
}

TEST(RecordBuffer, KeepsItsMemoryWhileRecordsFit) {
  zebuBuffer buffer;
  Bytes big = auditfix::Render(Spec{});
  ASSERT_EQ(buffer.set(big.data(), big.size()), 1u);
  EXPECT_TRUE(buffer.translated());
  // Kept to compare after the next set: a smaller record must land at the same address, with only
  // the length changing.
  const unsigned char* memory = buffer.data();
  Spec small;
  small.data = "";
  Bytes record = auditfix::Render(small);
  ASSERT_EQ(buffer.set(record.data(), record.size()), 1u);
  EXPECT_EQ(buffer.data(), memory);
  EXPECT_EQ(buffer.length(), record.size());

  Spec unknown;
  unknown.version = 3;
  record = auditfix::Render(unknown);
  // A record of an unknown version is still stored, and set reports success. Only translated() and
  // the refused upgrade tell it apart.
  ASSERT_EQ(buffer.set(record.data(), record.size()), 1u);
  EXPECT_FALSE(buffer.translated());
  EXPECT_EQ(buffer.doUpgrade(), 0u);

  // Raw bytes placed piecewise, then normalised, as the readers do.
  Bytes raw = auditfix::Render(Spec{}, Order::Reversed);
  // Setting only a size prepares the buffer for pieces, each given with its length and its offset
  // in the record.
  ASSERT_EQ(buffer.set(raw.size()), 1u);
  EXPECT_EQ(buffer.set(raw.data(), 36, 0), 1u);
  EXPECT_EQ(buffer.set(raw.data() + 36, raw.size() - 36, 36), 1u);
  // Two bytes at the last offset would end one past the size set above, so the piece is refused
  // and the earlier ones stay intact.
  EXPECT_EQ(buffer.set(raw.data(), 2, raw.size() - 1), 0u);
  buffer.doTranslation();
  EXPECT_EQ(buffer.translator().state(), 1);
  EXPECT_EQ(Contents(buffer), auditfix::Render(Spec{}));
}

}  // namespace
