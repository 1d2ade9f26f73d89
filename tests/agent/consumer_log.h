// ConsumerLog: record consumers for the agent core's tests. Installed for
// the five record types, one consumer each (named after the element and
// tracking consumer it stands for), they log every record they receive, so
// that tests can check which process got which record. Tests can also hold
// the consumers (to keep a batch in dispatch) and make them keep a
// reference to each record.
#ifndef ZEB_TESTS_AGENT_CONSUMER_LOG_H_
#define ZEB_TESTS_AGENT_CONSUMER_LOG_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CacheItem;
class ProcessLink;

struct ConsumedRecord {
  std::string consumer;      // "UpdatePerfData", ...
  const ProcessLink* target; // the link of the process that received it
  int32_t pid;               // its registered process
  std::string objName;       // its ObjName without trailing blanks
  uint32_t type;
  uint32_t length;
  std::vector<unsigned char> data;
};

class ConsumerLog {
 public:
  // Installs the logging consumers for the five record types, or puts the
  // core's defaults back.
  static void Install();
  static void Uninstall();

  static std::vector<ConsumedRecord> Records();
  // How many records were received, in all and from process pid.
  static size_t Count();
  static size_t CountOf(int32_t pid);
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

  // Each consumer works (sleeps) this long on each record before it
  // records it: a slow consumer (0, the default: none).
  static void Work(std::chrono::microseconds work);

  // keep 1: each consumer takes a reference to its record (IncrementUsers)
  // and the log keeps the record until Clear.
  static void KeepRecords(int keep);
  // The records kept, for tests of the reference count.
  static std::vector<CacheItem*> KeptRecords();
};

#endif  // ZEB_TESTS_AGENT_CONSUMER_LOG_H_
