// The ring of a data queue on a plain buffer: the shared layout, positions
// that wrap, copies that straddle the end at every byte, frames and the
// soundness checks of header and frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "foundation/dataqueue/zeb_dq_ring.h"

namespace {

// The header's words at their offsets, written byte by byte, read back
// through the layout.
TEST(DqLayoutTest, HeaderAndFrameWordsLieAtTheirOffsets) {
  struct Word {
    size_t offset;
    uint32_t value;
  };
  const Word words[] = {{0, 11}, {4, 22}, {8, 33}, {12, 44}, {16, 55}};
  unsigned char bytes[156] = {};
  for (const Word& w : words) memcpy(bytes + w.offset, &w.value, 4);
  memcpy(bytes + 20, "queue", 6);
  DataQueueInfo info;
  memcpy(&info, bytes, sizeof info);
  EXPECT_EQ(info.r_index, 11u);
  EXPECT_EQ(info.w_index, 22u);
  EXPECT_EQ(info.room, 33u);
  EXPECT_EQ(info.size, 44u);
  EXPECT_EQ(info.flags, 55u);
  EXPECT_STREQ(info.name, "queue");

  unsigned char frameBytes[8];
  uint32_t length = 728, type = DataPerf | DQ_SEGMENT_LAST;
  memcpy(frameBytes, &length, 4);
  memcpy(frameBytes + 4, &type, 4);
  DataQueueRecord frame;
  memcpy(&frame, frameBytes, sizeof frame);
  EXPECT_EQ(frame.length, 728u);
  EXPECT_EQ(frame.type & DQ_TYPE_MASK, static_cast<uint32_t>(DataPerf));
  EXPECT_EQ(frame.type & DQ_SEGMENT_MASK, DQ_SEGMENT_LAST);
}

// A header and a ring of kMax bytes in one buffer, as in a segment.
class RingTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kMax = 64;

  RingTest() : memory(DQ_DATA_OFFSET + kMax, 0xEE) {
    ring = DqRing(Header(), memory.data() + DQ_DATA_OFFSET, kMax);
    ring.Format(DQ_DATA_OFFSET + kMax);
  }
  DataQueueInfo* Header() { return reinterpret_cast<DataQueueInfo*>(memory.data()); }
  // Moves both positions to at, the ring empty.
  void EmptyAt(uint32_t at) {
    Header()->r_index = at;
    Header()->w_index = at;
    Header()->room = kMax;
  }

  std::vector<unsigned char> memory;
  DqRing ring;
};

TEST_F(RingTest, CopiesStraddleTheEndAtEveryByte) {
  std::vector<unsigned char> data(kMax);
  std::iota(data.begin(), data.end(), 1);
  for (uint32_t at = 0; at < kMax; ++at) {
    for (uint32_t n : {0u, 1u, 7u, 8u, kMax / 2, kMax}) {
      std::vector<unsigned char> back(n, 0);
      EXPECT_EQ(ring.Store(at, data.data(), n), (at + n) % kMax);
      EXPECT_EQ(ring.Load(at, back.data(), n), (at + n) % kMax);
      EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin())) << at << " " << n;
    }
  }
  // The header in front of the ring is untouched.
  EXPECT_EQ(Header()->size, DQ_DATA_OFFSET + kMax);
  EXPECT_EQ(Header()->room, kMax);
}

TEST_F(RingTest, ARecordPutAtEveryOffsetReadsBackWhole) {
  const char text[] = "0123456789abcdefghij";
  const uint32_t length = sizeof text;
  for (uint32_t at = 0; at < kMax; ++at) {
    EmptyAt(at);
    ring.Put(at, DataETE, text, length, ring.Room());
    EXPECT_EQ(Header()->w_index, (at + length + 8) % kMax);
    EXPECT_EQ(Header()->room, kMax - length - 8);
    EXPECT_EQ(Header()->r_index, at);

    DataQueueRecord frame;
    uint32_t dataAt = ring.Load(at, &frame, DQ_FRAME_SIZE);
    EXPECT_EQ(frame.length, length);
    EXPECT_EQ(frame.type, static_cast<uint32_t>(DataETE));
    EXPECT_TRUE(DqFrameSound(frame, kMax - Header()->room));
    char back[sizeof text];
    ring.Load(dataAt, back, length);
    EXPECT_STREQ(back, text);

    EXPECT_EQ(ring.Consume(at, length + 8), kMax);
    EXPECT_EQ(Header()->r_index, Header()->w_index);
  }
}

TEST_F(RingTest, ARecordOfAllTheRoomFillsTheRing) {
  EmptyAt(5);
  std::vector<char> data(kMax - 8, 'x');
  ring.Put(5, DataPerf, data.data(), kMax - 8, ring.Room());
  EXPECT_EQ(Header()->room, 0u);
  EXPECT_EQ(Header()->r_index, Header()->w_index);
}

TEST_F(RingTest, AZeroLengthRecordTakesItsFrame) {
  ring.Put(0, DataError, nullptr, 0, ring.Room());
  EXPECT_EQ(Header()->room, kMax - 8);
  DataQueueRecord frame;
  ring.Load(0, &frame, DQ_FRAME_SIZE);
  EXPECT_EQ(frame.length, 0u);
  EXPECT_TRUE(DqFrameSound(frame, 8));
}

// Where the writer's next frame goes, behind a record just put, no read
// finds a frame when the room that the writer saw left 4 bytes free there,
// whatever those bytes held: the writer's records end in the ring itself.
// With fewer bytes free behind it, the bytes there are the reader's and stay
// as they were.
TEST_F(RingTest, ARecordPutEndsTheWritersRecordsInTheRing) {
  const char text[] = "0123456789";
  const uint32_t need = DQ_FRAME_SIZE + sizeof text;
  for (uint32_t at = 0; at < kMax; ++at) {
    for (const uint32_t room : {kMax, need + 4, need + 3}) {
      // Zero bytes: a read takes them for frames of no data.
      std::fill(memory.begin() + DQ_DATA_OFFSET, memory.end(), 0);
      EmptyAt(at);
      const uint32_t after = ring.Put(at, DataPerf, text, sizeof text, room);
      DataQueueRecord frame;
      ring.Load(after, &frame, DQ_FRAME_SIZE);
      EXPECT_EQ(DqFrameSound(frame, kMax), room - need < sizeof(uint32_t)) << at << " " << room;
    }
  }
}

// A new ring holds no frame that a read accepts, whatever its room word
// comes to say; nor does a record's place once its frame is marked as taken
// (as the reader marks each frame it took), also where the frame straddles
// the end, while the record stays whole for a writer that takes it over.
TEST_F(RingTest, NoFrameOfANewRingOrOfATakenRecordIsSound) {
  for (uint32_t at = 0; at < kMax; ++at) {
    DataQueueRecord frame;
    ring.Load(at, &frame, DQ_FRAME_SIZE);
    EXPECT_FALSE(DqFrameSound(frame, kMax)) << at;
  }
  const char text[] = "0123456789";
  for (uint32_t at = 0; at < kMax; ++at) {
    EmptyAt(at);
    EXPECT_EQ(ring.Put(at, DataPerf, text, sizeof text, ring.Room()), (at + 8 + sizeof text) % kMax);
    ring.MarkTaken(at, sizeof text);
    DataQueueRecord frame;
    const uint32_t dataAt = ring.Load(at, &frame, DQ_FRAME_SIZE);
    EXPECT_FALSE(DqFrameSound(frame, kMax)) << at;
    EXPECT_TRUE(DqFrameTaken(frame, kMax)) << at;
    EXPECT_EQ(frame.length, sizeof text | DQ_FRAME_TAKEN) << at;
    EXPECT_EQ(frame.type, static_cast<uint32_t>(DataPerf)) << at;
    char back[sizeof text];
    ring.Load(dataAt, back, sizeof text);
    EXPECT_STREQ(back, text) << at;
  }
}

TEST_F(RingTest, SpoilingWrapsAtTheEnd) {
  std::vector<unsigned char> data(kMax, 'd');
  ring.Store(0, data.data(), kMax);
  ring.Spoil(kMax - 3, 5);
  for (uint32_t at = 0; at < kMax; ++at) {
    const bool spoiled = at >= kMax - 3 || at < 2;
    EXPECT_EQ(memory[DQ_DATA_OFFSET + at], spoiled ? 0xFF : 'd') << at;
  }
  EXPECT_EQ(ring.Distance(kMax - 3, 2), 5u);
  EXPECT_EQ(ring.Distance(2, kMax - 3), kMax - 5);
  EXPECT_EQ(ring.Distance(7, 7), 0u);
}

TEST_F(RingTest, FlagsChangeBitByBit) {
  Header()->flags = QueueIfNecessary;
  EXPECT_EQ(ring.SetFlags(Blocking | ReaderWaiting), static_cast<uint32_t>(QueueIfNecessary));
  EXPECT_EQ(ring.ClearFlags(ReaderWaiting), QueueIfNecessary | Blocking | ReaderWaiting);
  EXPECT_EQ(ring.Flags(), QueueIfNecessary | Blocking);
}

// A frame marked as taken is no longer sound, and is known as taken only
// when it was sound before.
TEST(DqFrameTest, AFrameMustLieWithinTheUsedBytesAndCarryAKnownMark) {
  struct Case {
    uint32_t length, type, available;
    bool sound, taken;
  };
  const Case cases[] = {
      {0, DataPerf, 8, true, false},
      {10, DataPerf, 18, true, false},
      {10, DataPerf, 17, false, false},
      {0, DataPerf, 7, false, false},
      {0xFFFFFFFF, DataPerf, 100, false, false},
      {0xFFFFFFF8, DataPerf, 0xFFFFFFFF, false, true},
      {4, DataPerf | DQ_SEGMENT_FIRST, 12, true, false},
      {4, DataPerf | DQ_SEGMENT_MIDDLE, 12, true, false},
      {4, DataPerf | DQ_SEGMENT_LAST, 12, true, false},
      {4, DataPerf | 0x30000000, 12, false, false},
      {4, DataPerf | 0x80000000, 12, false, false},
      {4 | DQ_FRAME_TAKEN, DataPerf, 12, false, true},
      {4 | DQ_FRAME_TAKEN, DataPerf | DQ_SEGMENT_LAST, 12, false, true},
      {10 | DQ_FRAME_TAKEN, DataPerf, 17, false, false},
      {4 | DQ_FRAME_TAKEN, DataPerf | 0x30000000, 12, false, false},
      {0xFFFFFFFF, 0xFFFFFFFF, 100, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DqFrameSound({c.length, c.type}, c.available), c.sound)
        << c.length << " " << std::hex << c.type << " " << std::dec << c.available;
    EXPECT_EQ(DqFrameTaken({c.length, c.type}, c.available), c.taken)
        << c.length << " " << std::hex << c.type << " " << std::dec << c.available;
  }
}

TEST(DqSegmentTest, ASegmentIsATenthOfTheRing) {
  EXPECT_EQ(DqSegmentSize(9), 0u);
  EXPECT_EQ(DqSegmentSize(DQ_MIN_RING), 1u);
  EXPECT_EQ(DqSegmentSize(20480 - DQ_DATA_OFFSET), 2032u);
}

}  // namespace
