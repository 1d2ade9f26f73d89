// The activity profiler's module state, shared by its declaration, hook and
// report units.
#ifndef ZEB_DIRAGENT_DIRLIB_WYTPROFI_STATE_H_
#define ZEB_DIRAGENT_DIRLIB_WYTPROFI_STATE_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace wytds {

struct WytActivity;
struct WytThreadStats;

constexpr int kWytHashSize = 1013;
constexpr int kWytStructureSize = 1000;  // the structure string, its NUL included
constexpr int kWytMaxProfiled = 1000;

struct WytTableEntry {
  char* name;
  WytActivity* activity;
};

struct WytHashSlot {
  char* name;
  int index;
};

struct WytProfile {
  WytTableEntry* table = nullptr;
  int tableSize = 0;
  int tableCounter = 0;
  WytHashSlot* hash[kWytHashSize] = {};
  char structure[kWytStructureSize] = "/";
  int level = 0;
  int listPointer = 2;
  int dictIndex = 0;
  int refusedLevel = 0;  // composites refused because the structure was full
  int activitiesAllowed = 1;
  std::atomic<int> profileFlag{0};
  std::vector<std::string> profiled;
  int profileAll = 0;
  int cpuAbsolute = 0, cpuRelative = 0, cpuUnit = 0;
  int elapsedAbsolute = 0, elapsedRelative = 0, elapsedUnit = 0;
  int reportCount = 0, reportDescription = 0;
  FILE* file = nullptr;  // null: standard output
  std::vector<pthread_t> threads;
  // Registration of threads, appends to the statistics lists, and the reports
  // and controls that walk them; a report calls others under it.
  std::recursive_mutex mutex;
  std::int64_t cpuBegin = 0, cpuEnd = 0;
};

extern WytProfile wyt_state;

using WytLock = std::lock_guard<std::recursive_mutex>;

// Where reports go: the report file, else standard output.
FILE* wyt_report_file();
// The thread's statistics of activity, registering the thread when it has none.
WytThreadStats* wyt_thread_stats(WytActivity* activity, pthread_t thread);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_WYTPROFI_STATE_H_
