// ConsumerLog: what the stand-in consumers of the cache thread received.
// Until the managed-element registry and the in-flight tracking arrive, the
// AnchorRef consumers record each record here, so that tests can check which
// AnchorRef got which record. Tests can also hold the consumers (to keep a
// batch in dispatch) and make them keep a reference to each record.
#ifndef ZEB_ELEMENTS_CONSUMER_LOG_H_
#define ZEB_ELEMENTS_CONSUMER_LOG_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class AnchorRef;
class CacheItem;

struct ConsumedRecord {
  std::string consumer;      // "UpdatePerfData", ...
  const AnchorRef* target;   // the AnchorRef that received the record
  int32_t pid;               // its registered process
  std::string objName;       // its ObjName without trailing blanks
  uint32_t type;
  uint32_t length;
  std::vector<unsigned char> data;
};

class ConsumerLog {
 public:
  // Called by a consumer for each record it receives.
  static void Add(const char* consumer, const AnchorRef* target, CacheItem* record);

  static std::vector<ConsumedRecord> Records();
  // Waits until at least count records have been received, or limit has
  // passed; true when they have.
  static bool WaitForCount(size_t count, std::chrono::milliseconds limit);
  // Forgets the records and gives up the references kept.
  static void Clear();

  // While held, consumers wait before they record. Release lets them go.
  static void Hold();
  static void Release();
  // Waits until a consumer waits in Hold, or limit has passed.
  static bool WaitForHeldConsumer(std::chrono::milliseconds limit);

  // keep 1: each consumer takes a reference to its record (IncrementUsers)
  // and the log keeps the record until Clear.
  static void KeepRecords(int keep);
  // The records kept, for tests of the reference count.
  static std::vector<CacheItem*> KeptRecords();
};

#endif  // ZEB_ELEMENTS_CONSUMER_LOG_H_
