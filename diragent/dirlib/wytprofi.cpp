// The activity profiler: declarations and the tree built from them, the
// settings, the name table, thread registration, the start and stop hooks,
// and the controls.
#include "diragent/dirlib/wytprofi.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diragent/dirlib/wytprofi_state.h"
#include "platform/settings/settings.h"

namespace wytds {

// Builds a tree of named activities from nested declarations and charges process CPU and
// wall-clock time to them per thread. Declarations fill a table in order and append marks to a
// structure string; closing the outermost composite replays both together to link the tree. The
// hooks find an activity through the hash and write the calling thread's own record, taking the
// mutex only to register a thread that has none. They read table and hash without a lock, so
// declarations must be finished before other threads run hooks.
WytProfile wyt_state;

namespace {

constexpr int kTableGrowth = 100;
const char kSeparators[] = " \t,";

char* CopyText(const char* s) {
  size_t n = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(ch_malloc(n));
  std::memcpy(copy, s, n);
  return copy;
}

// The words of a setting, split at runs of blanks, tabs and commas.
std::vector<std::string> Words(const char* setting) {
  std::vector<std::string> words;
  if (!setting) return words;
  std::string text(setting);
  for (size_t at = text.find_first_not_of(kSeparators); at != std::string::npos;) {
    size_t end = text.find_first_of(kSeparators, at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // Skipping the whole run of separators keeps empty words out, and a run at the end gives npos,
    // which ends the loop: " a,, b " yields "a" and "b".
    at = end == std::string::npos ? end : text.find_first_not_of(kSeparators, end);
  }
  return words;
}

// "absolute", "relative" and "unit" switch on that report; "all" all three.
void ReadReportWords(const char* setting, int& absolute, int& relative, int& unit) {
  for (const std::string& word : Words(setting)) {
    if (strcasecmp(word.c_str(), "all") == 0) {
      absolute = relative = unit = 1;
      return;
    }
    if (strcasecmp(word.c_str(), "absolute") == 0) absolute = 1;
    if (strcasecmp(word.c_str(), "relative") == 0) relative = 1;
    if (strcasecmp(word.c_str(), "unit") == 0) unit = 1;
  }
}

void ReadSettings() {
  WytProfile& p = wyt_state;
  const char* on = SettingText("WYT_PROFILE");
  p.profileFlag.store(on && strcasecmp(on, "on") == 0 ? 1 : 0, std::memory_order_relaxed);
  // The names must be in place before the first activity is created, since wyt_create_activity
  // sets the profiled mark from them once, at creation.
  for (const std::string& name : Words(SettingText("WYT_PROFILE_ACTIVITIES"))) {
    if (p.profileAll) break;
    wyt_add_to_profiled_activity_list(name.c_str());
  }
  ReadReportWords(SettingText("WYT_PROFILE_REPORT_CPU"), p.cpuAbsolute, p.cpuRelative, p.cpuUnit);
  ReadReportWords(SettingText("WYT_PROFILE_REPORT_ELAPSED"), p.elapsedAbsolute, p.elapsedRelative, p.elapsedUnit);
  p.reportCount = SettingText("WYT_PROFILE_REPORT_COUNT") != nullptr;
  p.reportDescription = SettingText("WYT_PROFILE_REPORT_DESCRIPTION") != nullptr;
  // A file already opened through wyt_set_profile_file wins over the setting. Mode "w" empties an
  // existing file.
  if (!p.file) {
    const char* path = SettingText("WYT_PROFILE_FILE");
    if (path) p.file = std::fopen(path, "we");
  }
}

void FirstDeclaration() {
  WytProfile& p = wyt_state;
  p.threads.assign(1, pthread_self());
  std::atexit(wyt_free_profile);
  p.tableSize = kTableGrowth;
  p.table = static_cast<WytTableEntry*>(ch_malloc(sizeof(WytTableEntry) * kTableGrowth));
  for (auto& slot : p.hash) slot = nullptr;
  ReadSettings();
}

WytThreadStats* NewStats(pthread_t thread) {
  auto* s = new WytThreadStats{};
  s->thread = thread;
  return s;
}

// Appends s to an activity's list; called under the mutex, so that readers,
// which take no lock, always see a whole record.
void AppendStats(WytActivity* a, WytThreadStats* s) {
  std::atomic<WytThreadStats*>* link = &a->stats;
  while (WytThreadStats* at = link->load(std::memory_order_acquire)) link = &at->next;
  link->store(s, std::memory_order_release);
}

// Both starts are tested because clock() can still return 0 early in a process, while the
// wall-clock seconds do not.
bool Running(const WytThreadStats* s) { return s->cpuStart != 0 || s->elapsedStart != 0; }

// Room in the structure string for a mark of length n, keeping room for the
// closing marks of the open composites and the NUL.
bool StructureHasRoom(size_t n) {
  // With "/1/" and one open composite, another composite asks for 3 characters, its "1/" and its
  // closing mark, so 3 + 3 + 1 = 7 must be below the size; the strict comparison leaves the byte
  // for the NUL.
  const WytProfile& p = wyt_state;
  return std::strlen(p.structure) + n + static_cast<size_t>(p.level) < static_cast<size_t>(kWytStructureSize);
}

void AppendMark(const char* mark) { std::strcat(wyt_state.structure, mark); }

void Declare(const char* name, const char* description, bool composite) {
  WytProfile& p = wyt_state;
  // Until the table exists the settings have not been read, so the first declaration passes
  // whatever the flag says and reaches FirstDeclaration. After that a cleared flag drops
  // declarations here.
  if (!p.profileFlag.load(std::memory_order_relaxed) && p.table) return;
  // Counting the composites opened inside a refused one lets wyt_end_composite_activity match each
  // end to its declaration. A refused composite holding another goes 1, 2 and, at the two ends, 1,
  // 0, and no closing mark is written.
  if (p.refusedLevel > 0) {  // inside a refused composite
    if (composite) ++p.refusedLevel;
    return;
  }
  const char* mark = composite ? "1/" : "1";
  // A composite also needs room for its closing mark.
  if (!StructureHasRoom(std::strlen(mark) + (composite ? 1 : 0))) {
    std::fprintf(stderr, "*** activity declaration refused, the activity structure is full (max is %d characters): %s\n",
                 kWytStructureSize, name ? name : "");
    if (composite) p.refusedLevel = 1;
    return;
  }
  if (composite) ++p.level;
  if (wyt_create_activity(name, description)) AppendMark(mark);
}

}  // namespace

FILE* wyt_report_file() { return wyt_state.file ? wyt_state.file : stdout; }

void* ch_malloc(std::size_t size) {
  // malloc(0) may return null without having failed, so one byte is requested and null then means
  // only that memory ran out.
  void* p = std::malloc(size ? size : 1);
  if (!p) std::exit(1);
  return p;
}

void* ch_realloc(void* p, std::size_t size) {
  void* q = std::realloc(p, size ? size : 1);
  if (!q) std::exit(1);
  return q;
}

void ch_free(void* p) {
  if (p) std::free(p);
}

void wyt_create_composite_activity(const char* name, const char* description) { Declare(name, description, true); }

void wyt_create_atomic_activity(const char* name, const char* description) { Declare(name, description, false); }

void wyt_end_composite_activity() {
  WytProfile& p = wyt_state;
  if (!p.profileFlag.load(std::memory_order_relaxed)) return;
  if (p.refusedLevel > 0) {
    --p.refusedLevel;
    return;
  }
  if (p.level == 0) return;
  AppendMark("\\");
  // The outermost composite has closed, so the table and the structure string can be linked.
  // Declarations are then refused, since the finished tree would not contain them.
  if (--p.level == 0) {
    wyt_build_activity_tree();
    p.activitiesAllowed = 0;
  }
}

// Enters one activity in the table and the hash and returns 1, or returns 0 with no entry added
// when declaration is closed, the name is null or already known, or the hash is full. The caller
// appends the structure mark, and only after a 1, because marks and table entries must agree one
// to one.
int wyt_create_activity(const char* name, const char* description) {
  WytProfile& p = wyt_state;
  if (!p.table) FirstDeclaration();
  if (!p.activitiesAllowed) {
    std::fputs("*** activity declaration ignore because the global activity\n\t  is closed, check the activity nesting\n",
               stderr);
    return 0;
  }
  if (!name || wyt_lookup_activity_name(name) >= 0) return 0;
  if (p.tableCounter == p.tableSize) {
    p.tableSize += kTableGrowth;
    // Growing may move the table; the hash keeps indexes rather than entry addresses, so it stays
    // valid.
    p.table = static_cast<WytTableEntry*>(ch_realloc(p.table, sizeof(WytTableEntry) * p.tableSize));
  }
  auto* a = new WytActivity{};
  a->name = CopyText(name);
  a->description = CopyText(description ? description : "");
  a->profiled = p.profileAll || wyt_to_be_profiled(name);
  a->stats.store(NewStats(pthread_self()), std::memory_order_release);
  // The hash keeps a->name itself, not a copy, so the name must live as long as the slot. If the
  // hash is full, the activity is taken apart before the table refers to it.
  if (!wyt_create_hash_entry(a->name, p.tableCounter)) {
    ch_free(a->name);
    ch_free(a->description);
    delete a->stats.load();
    delete a;
    return 0;
  }
  p.table[p.tableCounter++] = {a->name, a};
  return 1;
}

void wyt_build_activity_tree() {
  WytProfile& p = wyt_state;
  p.dictIndex = 0;
  p.listPointer = 3;  // behind "/" and the global composite's "1/"
  wyt_build_composite_structure(nullptr, nullptr);
}

namespace {

// Links the next table entry to its parent and previous sibling. The whole recursion shares
// dictIndex, which works because entries were added in the order of their marks. Null when the
// table runs out.
WytActivity* Attach(WytActivity* parent, WytActivity* previous) {
  WytProfile& p = wyt_state;
  if (p.dictIndex >= p.tableCounter) return nullptr;
  WytActivity* a = p.table[p.dictIndex++].activity;
  a->parent = parent;
  a->previous = previous;
  if (previous) previous->next = a;
  return a;
}

}  // namespace

WytActivity* wyt_build_atomic_structure(WytActivity* parent, WytActivity* previous) {
  return Attach(parent, previous);
}

// A global composite holding an atomic A and a composite C, with an atomic B in C, gives
// "/1/11/1\\". From position 3, "1" attaches A, "1/" at 4 recurses for C, "1" at 6 attaches B, and
// the two backslashes return from C and then from the global composite.
WytActivity* wyt_build_composite_structure(WytActivity* parent, WytActivity* previous) {
  WytProfile& p = wyt_state;
  WytActivity* composite = Attach(parent, previous);
  if (!composite) return nullptr;
  WytActivity* last = nullptr;
  for (;;) {
    char c = p.structure[p.listPointer];
    if (c == '\0') return composite;
    if (c == '\\') {
      ++p.listPointer;
      return composite;
    }
    WytActivity* child = nullptr;
    if (c == '1' && p.structure[p.listPointer + 1] == '/') {
      p.listPointer += 2;
      child = wyt_build_composite_structure(composite, last);
    } else if (c == '1') {
      ++p.listPointer;
      child = wyt_build_atomic_structure(composite, last);
    } else {
      std::fprintf(stderr, "*** incorrect sequence in the activity list\n*** internal use only (%s)\n*** list_index = %i\n",
                   p.structure, p.listPointer);
      return nullptr;
    }
    if (!child) return nullptr;
    if (!last) composite->firstChild = child;
    last = child;
  }
}

// clock() adds up the CPU of the whole process, so the time charged to one thread includes what
// other threads used meanwhile.
std::int64_t wyt_current_CPU_in_ticks() { return static_cast<std::int64_t>(std::clock()); }

std::int64_t wyt_current_clock_in_secs() { return static_cast<std::int64_t>(std::time(nullptr)); }

namespace {

// The activity of a hook: known and profiled, null otherwise.
WytActivity* HookTarget(const char* name) {
  WytActivity* a = wyt_activity_named(name);
  return a && a->profiled ? a : nullptr;
}

}  // namespace

// Also stops the siblings running for this thread, so consecutive phases need no stop hook between
// them; wyt_begin_activity leaves siblings running.
void wyt_start_activity(const char* name) {
  if (!wyt_state.profileFlag.load(std::memory_order_relaxed)) return;
  if (WytActivity* a = HookTarget(name)) {
    wyt_set_start_time(a, wyt_current_CPU_in_ticks(), wyt_current_clock_in_secs(), 1, 1, pthread_self());
  }
}

void wyt_begin_activity(const char* name) {
  if (!wyt_state.profileFlag.load(std::memory_order_relaxed)) return;
  if (WytActivity* a = HookTarget(name)) {
    wyt_set_start_time(a, wyt_current_CPU_in_ticks(), wyt_current_clock_in_secs(), 1, 0, pthread_self());
  }
}

void wyt_stop_activity(const char* name) {
  if (!wyt_state.profileFlag.load(std::memory_order_relaxed)) return;
  if (WytActivity* a = HookTarget(name)) {
    wyt_set_stop_time(a, wyt_current_CPU_in_ticks(), wyt_current_clock_in_secs(), pthread_self());
  }
}

WytThreadStats* wyt_thread_stats(WytActivity* activity, pthread_t thread) {
  WytThreadStats* s = wyt_get_activity(activity, thread);
  if (!s) {
    wyt_gen_profile(thread);
    s = wyt_get_activity(activity, thread);
  }
  if (!s) std::fputs("*** Can not create activity for thread\n", stderr);
  return s;
}

void wyt_set_start_time(WytActivity* a, std::int64_t cpu, std::int64_t now, int countIt, int stopSiblings,
                        pthread_t thread) {
  WytThreadStats* s = wyt_thread_stats(a, thread);
  // A start while already running is ignored: it is not counted, the first start time stays, and a
  // single stop ends the run.
  if (!s || Running(s)) return;
  if (countIt) ++s->count;
  s->cpuStart = cpu;
  s->elapsedStart = now;
  // The enclosing activity starts with the same readings but is not counted, as no hook named it,
  // and its own siblings go on running. The climb ends at a parent that is unprofiled or already
  // running.
  if (a->parent && a->parent->profiled) wyt_set_start_time(a->parent, cpu, now, 0, 0, thread);
  if (stopSiblings) {
    for (WytActivity* b = a->previous; b; b = b->previous) wyt_set_stop_time(b, cpu, now, thread);
    for (WytActivity* b = a->next; b; b = b->next) wyt_set_stop_time(b, cpu, now, thread);
  }
}

void wyt_set_stop_time(WytActivity* a, std::int64_t cpu, std::int64_t now, pthread_t thread) {
  if (!a->profiled) return;
  WytThreadStats* s = wyt_get_activity(a, thread);
  if (!s || !Running(s)) return;
  // Children stop first and with the same readings, so a child's interval does not reach past its
  // parent's.
  for (WytActivity* child = a->firstChild; child; child = child->next) wyt_set_stop_time(child, cpu, now, thread);
  std::int64_t d = cpu - s->cpuStart;
  s->cpuTotal += d;
  // The first counted run seeds both bounds, because real durations would not go below a minimum
  // left at 0: runs of 40 and then 25 ticks give 40 and 40, then 25 and 40.
  if (s->count == 1) {
    s->cpuMin = s->cpuMax = d;
  } else {
    if (d < s->cpuMin) s->cpuMin = d;
    if (d > s->cpuMax) s->cpuMax = d;
  }
  s->elapsedTotal += now - s->elapsedStart;
  s->cpuStart = 0;
  s->elapsedStart = 0;
}

// Adds up the name's whole 4-byte groups, each read high byte first and reduced by the table size.
// Left-over bytes do not count: "readme" hashes like "read", and a name under 4 bytes gives 0. The
// sum can be negative or exceed the table, so HomeSlot has to bring it into range.
int wyt_hash(const char* name) {
  if (!name) return 0;
  size_t length = std::strlen(name);
  long sum = 0;
  for (size_t at = 0; at + 4 <= length; at += 4) {
    auto word = static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(name[at])) << 24) |
                                          (static_cast<std::uint32_t>(static_cast<unsigned char>(name[at + 1])) << 16) |
                                          (static_cast<std::uint32_t>(static_cast<unsigned char>(name[at + 2])) << 8) |
                                          static_cast<std::uint32_t>(static_cast<unsigned char>(name[at + 3])));
    sum += word % kWytHashSize;
  }
  return static_cast<int>(sum);
}

namespace {

int HomeSlot(const char* name) {
  int h = wyt_hash(name);
  return h >= 0 && h < kWytHashSize ? h : 0;
}

}  // namespace

// Takes the first free slot from the home slot on, wrapping at the end: "readme" declared after
// "read" shares its home and moves on to the next free one.
int wyt_create_hash_entry(const char* name, int index) {
  WytHashSlot** hash = wyt_state.hash;
  int home = HomeSlot(name);
  for (int k = 0; k < kWytHashSize; ++k) {
    int slot = (home + k) % kWytHashSize;
    if (!hash[slot]) {
      hash[slot] = new WytHashSlot{const_cast<char*>(name), index};
      return 1;
    }
  }
  std::fprintf(stderr, "*** too many activities (max is %d), current activity: %s\n", kWytHashSize, name);
  return 0;
}

int wyt_lookup_activity_name(const char* name) {
  if (!name || !wyt_state.table) return -1;
  WytHashSlot** hash = wyt_state.hash;
  int home = HomeSlot(name);
  for (int k = 0; k < kWytHashSize; ++k) {
    const WytHashSlot* slot = hash[(home + k) % kWytHashSize];
    // An empty slot ends the search, since insertion would have used it. This holds only while
    // slots are not removed singly; wyt_free_profile clears them all.
    if (!slot) return -1;
    if (strcasecmp(slot->name, name) == 0) return slot->index;
  }
  return -1;
}

WytActivity* wyt_activity_named(const char* name) {
  int index = wyt_lookup_activity_name(name);
  return index < 0 ? nullptr : wyt_state.table[index].activity;
}

WytThreadStats* wyt_get_activity(WytActivity* activity, pthread_t thread) {
  if (!activity) return nullptr;
  for (WytThreadStats* s = activity->stats.load(std::memory_order_acquire); s;
       s = s->next.load(std::memory_order_acquire)) {
    if (pthread_equal(s->thread, thread)) return s;
  }
  return nullptr;
}

// A thread gets a record in every activity that has none for it, and a place
// in the thread list once.
void wyt_gen_profile(pthread_t thread) {
  WytProfile& p = wyt_state;
  WytLock lock(p.mutex);
  for (int i = 0; i < p.tableCounter; ++i) {
    WytActivity* a = p.table[i].activity;
    if (!wyt_get_activity(a, thread)) AppendStats(a, NewStats(thread));
  }
  // A thread may be listed already and still have lacked records, for activities declared after it
  // registered.
  for (pthread_t t : p.threads) {
    if (pthread_equal(t, thread)) return;
  }
  p.threads.push_back(thread);
}

void wyt_add_to_profiled_activity_list(const char* name) {
  WytProfile& p = wyt_state;
  if (strcasecmp(name, "all") == 0) {
    p.profileAll = 1;
    return;
  }
  if (static_cast<int>(p.profiled.size()) >= kWytMaxProfiled) {
    std::fprintf(stderr, "*** too many activities to profile, max is %d\n", kWytMaxProfiled);
    return;
  }
  p.profiled.emplace_back(name);
}

int wyt_to_be_profiled(const char* name) {
  for (const std::string& p : wyt_state.profiled) {
    if (strcasecmp(p.c_str(), name) == 0) return 1;
  }
  return 0;
}

void wyt_set_profile_flag(int on) { wyt_state.profileFlag.store(on ? 1 : 0, std::memory_order_relaxed); }

void wyt_set_profile_file(const char* path) {
  WytProfile& p = wyt_state;
  if (!p.file && path) p.file = std::fopen(path, "we");
}

// Closing writes out what is buffered, and reopening for append keeps it. Without the setting the
// file becomes null and wyt_report_file falls back to stdout.
void wyt_flush_statistics() {
  WytProfile& p = wyt_state;
  if (p.file) std::fclose(p.file);
  const char* path = SettingText("WYT_PROFILE_FILE");
  p.file = path ? std::fopen(path, "ae") : nullptr;
}

void wyt_start_process_clock() { wyt_state.cpuBegin = wyt_current_CPU_in_ticks(); }

void wyt_stop_process_clock() { wyt_state.cpuEnd = wyt_current_CPU_in_ticks(); }

// Zeroes the figures of an activity and its subtree for the listed threads; returns 1 if a record
// was missing or the activity is null. It also clears profiled, so the hooks pass over these
// activities afterwards. Each level locks the mutex again, so one thread must be able to hold it
// repeatedly.
int wyt_profile_initial_sub_activities(WytActivity* activity) {
  if (!activity) return 1;
  WytLock walk(wyt_state.mutex);
  int result = 0;
  for (WytActivity* child = activity->firstChild; child; child = child->next) {
    result |= wyt_profile_initial_sub_activities(child);
  }
  for (pthread_t thread : wyt_state.threads) {
    WytThreadStats* s = wyt_get_activity(activity, thread);
    if (!s) {
      result = 1;
      continue;
    }
    s->count = 0;
    s->cpuStart = s->cpuEnd = s->cpuTotal = s->cpuMin = s->cpuMax = 0;
    s->elapsedStart = s->elapsedEnd = s->elapsedTotal = 0;
    s->cpuRelative = s->elapsedRelative = 0.0;
  }
  activity->profiled = 0;
  return result;
}

int wyt_profile_initial_activities() {
  WytProfile& p = wyt_state;
  return p.tableCounter > 0 ? wyt_profile_initial_sub_activities(p.table[0].activity) : 1;
}

// Hooks use records without a lock, so no other thread may still be timing when this runs. It
// leaves null pointers and zero counts, so running it again, as at exit, finds nothing more to
// free.
void wyt_free_profile() {
  WytProfile& p = wyt_state;
  WytLock lock(p.mutex);
  for (auto& slot : p.hash) {
    delete slot;
    slot = nullptr;
  }
  for (int i = 0; i < p.tableCounter; ++i) {
    WytActivity* a = p.table[i].activity;
    for (WytThreadStats* s = a->stats.load(); s;) {
      WytThreadStats* next = s->next.load();
      delete s;
      s = next;
    }
    ch_free(a->name);
    ch_free(a->description);
    delete a;
  }
  ch_free(p.table);
  p.table = nullptr;
  p.tableSize = p.tableCounter = 0;
  p.profiled.clear();
  if (p.file) std::fclose(p.file);
  p.file = nullptr;
  p.threads.clear();
  // The string goes back to the single "/" that declarations build on, and activitiesAllowed opens
  // a new round.
  p.structure[0] = '/';
  p.structure[1] = '\0';
  p.level = p.refusedLevel = p.dictIndex = 0;
  p.activitiesAllowed = 1;
}

}  // namespace wytds
