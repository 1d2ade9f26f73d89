// The activity profiler of the directory library: a tree of named activities
// (one global composite, composites inside it, atomic leaves) declared by the
// program, start and stop hooks that time them per thread in process CPU and
// wall-clock time, and text reports. The WYT_PROFILE settings, read at the
// first declaration, say whether profiling is on, which activities are
// profiled and what the reports show. While profiling is off a hook costs
// one flag test.
#ifndef ZEB_DIRAGENT_DIRLIB_WYTPROFI_H_
#define ZEB_DIRAGENT_DIRLIB_WYTPROFI_H_

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wytds {

// A figure that its own thread updates without a lock while reports and the
// controls read or reset it from other threads: relaxed atomic loads and
// stores, which cost a hook nothing more than plain ones.
template <typename T>
class WytFigure {
 public:
  WytFigure() = default;
  WytFigure(const WytFigure&) = delete;
  WytFigure& operator=(const WytFigure& other) { return *this = static_cast<T>(other); }
  WytFigure& operator=(T value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  operator T() const { return value_.load(std::memory_order_relaxed); }
  WytFigure& operator+=(T delta) { return *this = static_cast<T>(*this) + delta; }
  WytFigure& operator++() { return *this += 1; }

 private:
  std::atomic<T> value_{};
};

// The statistics of one activity for one thread. CPU figures are clock()
// ticks, elapsed ones seconds; an activity is running for the thread while
// a start is not 0.
struct WytThreadStats {
  pthread_t thread;
  WytFigure<std::int32_t> count;
  WytFigure<std::int64_t> cpuStart;
  WytFigure<std::int64_t> cpuEnd;
  WytFigure<std::int64_t> cpuTotal;
  WytFigure<std::int64_t> cpuMax;
  WytFigure<std::int64_t> cpuMin;
  WytFigure<double> cpuRelative;
  WytFigure<std::int64_t> elapsedStart;
  WytFigure<std::int64_t> elapsedEnd;
  WytFigure<std::int64_t> elapsedTotal;
  WytFigure<double> elapsedRelative;
  // Appended under the profiler's mutex, read without it.
  std::atomic<WytThreadStats*> next;
};

struct WytActivity {
  char* name;
  char* description;
  WytFigure<int> profiled;
  std::atomic<WytThreadStats*> stats;  // one record per registered thread
  WytActivity* parent;
  WytActivity* previous;
  WytActivity* next;
  WytActivity* firstChild;
};

// Report pieces of the flag reports, in their order.
enum : int {
  WYT_CPU_TOTAL = 1,
  WYT_CPU_RELATIVE = 2,
  WYT_CPU_UNIT = 4,
  WYT_ELAPSED_TOTAL = 8,
  WYT_ELAPSED_RELATIVE = 16,
  WYT_ELAPSED_UNIT = 32,
  WYT_COUNT = 64,
  WYT_DESCRIPTION = 128,
};

// Declaration.
void wyt_create_composite_activity(const char* name, const char* description);
void wyt_create_atomic_activity(const char* name, const char* description);
void wyt_end_composite_activity();
int wyt_create_activity(const char* name, const char* description);
void wyt_build_activity_tree();
// Attach the next declared activity below parent after previous (and, for a
// composite, its children); null on an incorrect structure.
WytActivity* wyt_build_composite_structure(WytActivity* parent, WytActivity* previous);
WytActivity* wyt_build_atomic_structure(WytActivity* parent, WytActivity* previous);

// Hooks.
void wyt_start_activity(const char* name);
void wyt_begin_activity(const char* name);
void wyt_stop_activity(const char* name);
void wyt_set_start_time(WytActivity* activity, std::int64_t cpu, std::int64_t now, int countIt, int stopSiblings,
                        pthread_t thread);
void wyt_set_stop_time(WytActivity* activity, std::int64_t cpu, std::int64_t now, pthread_t thread);
std::int64_t wyt_current_CPU_in_ticks();
std::int64_t wyt_current_clock_in_secs();

// Lookup.
int wyt_hash(const char* name);
int wyt_create_hash_entry(const char* name, int index);
int wyt_lookup_activity_name(const char* name);
WytActivity* wyt_activity_named(const char* name);
WytThreadStats* wyt_get_activity(WytActivity* activity, pthread_t thread);
void wyt_gen_profile(pthread_t thread);
void wyt_add_to_profiled_activity_list(const char* name);
int wyt_to_be_profiled(const char* name);

// Reports: new texts in ch_malloc storage, released with wyt_profile_memfree.
// Each holds the profiler's mutex while it walks the threads and their
// statistics, so that threads may register and time activities meanwhile.
void wyt_display_activity_statistics(const char* name);
char* wyt_get_statistics_report_for(const char* name);
char* wyt_get_statistics_string(WytActivity* activity, int force, int indent, pthread_t thread);
char* global_thread_report();
char* wyt_profile_report(const char* name, int activityFlags, int componentFlags, int labels);
char* wyt_thread_report(WytActivity* activity, int activityFlags, int componentFlags, int labels, pthread_t thread);
char* wyt_profile_report_activity_only(WytActivity* activity, int flags, int labels, pthread_t thread);
char* wyt_components_only(WytActivity* activity, int flags, pthread_t thread);
char* wyt_profile_report_components_only(WytActivity* activity, int flags);
char* wyt_profile_cpu_total_for(WytActivity* activity, int labels, pthread_t thread);
char* wyt_profile_cpu_relative_for(WytActivity* activity, int labels, pthread_t thread);
char* wyt_profile_cpu_unit_for(WytActivity* activity, int labels, pthread_t thread);
char* wyt_profile_elapsed_total_for(WytActivity* activity, int labels, pthread_t thread);
char* wyt_profile_elapsed_relative_for(WytActivity* activity, int labels, pthread_t thread);
char* wyt_profile_elapsed_unit_for(WytActivity* activity, int labels, pthread_t thread);
char* wyt_profile_count_for(WytActivity* activity, int labels, pthread_t thread);
char* wyt_profile_description_for(WytActivity* activity, int labels);
void wyt_trace_activity_structure(WytActivity* activity, int indent, pthread_t thread);
void wyt_profile_memfree(char* text);

// Control.
void wyt_set_profile_flag(int on);
void wyt_set_profile_file(const char* path);
void wyt_flush_statistics();
void wyt_start_process_clock();
void wyt_stop_process_clock();
int wyt_profile_initial_activities();
int wyt_profile_initial_sub_activities(WytActivity* activity);
void wyt_free_profile();

// Allocation that ends the process with status 1 when memory runs out.
void* ch_malloc(std::size_t size);
void* ch_realloc(void* p, std::size_t size);
void ch_free(void* p);

}  // namespace wytds

#endif  // ZEB_DIRAGENT_DIRLIB_WYTPROFI_H_
