// Fuzz target of the agent's reading of a data queue, whose header and ring
// a platform process writes in shared memory. The input is what the process
// left there: the header's words (read position, write position, room,
// size, flags, which may hold the writer's answer to a request for its
// position), then the ring's bytes. The agent's reader takes what it can
// as records, rebuilding split ones, reports a queue whose words or frames
// do not describe its ring and sets its positions again, and checks each
// record's length and counts before anything reads it. Every input is read
// without a fault, and no record taken is longer than a queue carries.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agent/cache_item.h"
#include "agent/record_dispatch.h"
#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/base/zeb_log.h"
#include "foundation/sysv/zeb_shm.h"
#include "tests/fuzz/fuzz_support.h"

// The program hook of the agent's foundation.
void Print() {}

namespace {

constexpr char kTarget[] = "data queue";
constexpr uint32_t kSegment = 8192;     // header and ring
constexpr uint32_t kHeaderWords = 20;   // r_index, w_index, room, size, flags
constexpr int kReads = 3;               // a reader reads a queue again and again

// The segment, made once: the agent's segments are System V shared memory
// under a key file, here in the fuzzer's own folder.
Shm& Segment() {
  static Shm* segment = [] {
    setenv("ZEB_KEYFILEPREFIX", (FuzzFolder() + "/").c_str(), 1);
    setenv("QNUVO_LOG_PATH", FuzzFolder().c_str(), 1);
    zebLogOk();
    auto* made = new Shm(KeyShm, kSegment);
    unsigned long error = 0;
    if (!made->Valid(error)) FuzzFault(kTarget, "no shared memory segment");
    atexit([] { delete segment; });
    return made;
  }();
  return *segment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Shm& segment = Segment();
  // The agent formats a new queue; the process then writes into it.
  DataQueue queue("fuzz", &segment, kSegment, nullptr, nullptr, nullptr, nullptr, nullptr,
                  BlockIfNecessary | QueueIfNecessary | SegmentIfNecessary, 0);
  if (!queue.Valid()) FuzzFault(kTarget, "the queue cannot be made");
  memcpy(segment.address(0), data, std::min<size_t>(size, kHeaderWords));
  if (size > kHeaderWords)
    memcpy(segment.address(DQ_DATA_OFFSET), data + kHeaderWords, std::min<size_t>(size - kHeaderWords, kSegment - DQ_DATA_OFFSET));
  for (int read = 0; read < kReads; ++read) {
    queue.read_dq(nullptr, read + 1 == kReads);
    GenericList* records = nullptr;
    queue.read_cache(records);
    if (records == nullptr) continue;
    while (records->NumItems() > 0) {
      auto* record = static_cast<CacheItem*>(SingleUserItem::Of(records->First()));
      if (record->length > DQ_MAX_RECORD_LENGTH) FuzzFault(kTarget, "a record longer than any queue carries");
      RecordIsComplete(record->type, reinterpret_cast<const unsigned char*>(record->data), record->length);
      delete record;
    }
    delete records;
  }
  return 0;
}
