// The activity profiler's reports: statistics texts per thread, the summary
// over all threads, the flag reports and the structure trace.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "diragent/dirlib/wytprofi.h"
#include "diragent/dirlib/wytprofi_state.h"

namespace wytds {

namespace {

// Turns the figures collected by the hooks into text along three main paths: indented statistics
// of an activity and its subtree, shaped by the report settings; a summary that adds up the
// threads of each activity; and reports whose content the caller picks by flags. Texts grow in
// std::string and leave through Hand as storage the receiver frees. The report functions call each
// other with the mutex held, so it has to be one that the same thread can lock again. Totals grow
// only when an activity stops, so a run in progress is missing from them.
constexpr double kTicksPerSecond = 1000000.0;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Runs vsnprintf twice, first to learn the length and then to fill a string of that size. The
// first pass uses up args, hence the copy for the second. The + 1 lets the closing NUL land on the
// string's own terminator.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Gives the caller a copy that outlives the std::string; an empty report becomes an empty text,
// not null.
char* Hand(const std::string& text) {
  auto* copy = static_cast<char*>(ch_malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// clock() ticks are millionths of a second under POSIX, so 1500000 ticks are 1.5 seconds.
double Seconds(std::int64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

// Shares of the parent's totals, in percent; 0 without a parent record.
void ComputeRelatives(WytActivity* a, WytThreadStats* s, pthread_t thread) {
  WytThreadStats* parent = a->parent ? wyt_get_activity(a->parent, thread) : nullptr;
  s->cpuRelative = parent && parent->cpuTotal ? 100.0 * static_cast<double>(s->cpuTotal) / static_cast<double>(parent->cpuTotal) : 0.0;
  s->elapsedRelative = parent && parent->elapsedTotal
                           ? 100.0 * static_cast<double>(s->elapsedTotal) / static_cast<double>(parent->elapsedTotal)
                           : 0.0;
}

std::string StatisticsText(WytActivity* a, int force, int indent, pthread_t thread) {
  const WytProfile& p = wyt_state;
  std::string blanks(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
  WytThreadStats* s = wyt_get_activity(a, thread);
  if (!s) return blanks + Format("%s: no activity\n", a->name);
  ComputeRelatives(a, s, thread);
  std::string text;
  // An activity that is neither profiled nor forced adds only the line break below, yet its
  // children are still visited and may print.
  if (a->profiled || force) {
    text = blanks + a->name;
    if (p.cpuAbsolute || p.cpuRelative || p.cpuUnit) text += " CPU:";
    if (p.cpuAbsolute) text += Format(" %.3fs", Seconds(s->cpuTotal));
    if (p.cpuRelative) text += Format(" (%.2f%%)", static_cast<double>(s->cpuRelative));
    if (p.cpuUnit) {
      // An activity started only on behalf of a child has time but a count of 0, so the division
      // needs its guard. 1500000 ticks over 3 counts print as 0.500s/unit.
      text += Format(" %.3fs/unit", s->count ? Seconds(s->cpuTotal) / s->count : 0.0);
      text += Format(" min: %.3fs/op max: %.3fs/op", Seconds(s->cpuMin), Seconds(s->cpuMax));
    }
    if (p.elapsedAbsolute || p.elapsedRelative || p.elapsedUnit) text += " elapsed:";
    if (p.elapsedAbsolute) text += Format(" %llds", static_cast<long long>(s->elapsedTotal));
    if (p.elapsedRelative) text += Format(" (%.2f%%)", static_cast<double>(s->elapsedRelative));
    if (p.elapsedUnit) {
      text += Format(" %.3fs/unit", s->count ? static_cast<double>(s->elapsedTotal) / s->count : 0.0);
    }
    if (p.reportCount) text += Format(" count: %d", static_cast<int>(s->count));
    if (p.reportDescription) text += Format("\n\t\t\t%s", a->description);
  }
  text += "\n";
  for (WytActivity* child = a->firstChild; child; child = child->next) {
    // A profiled child is forced, and force is handed down, so everything below that child prints
    // too, even activities that are not profiled themselves.
    text += StatisticsText(child, force || child->profiled, indent + 2, thread);
  }
  return text;
}

}  // namespace

void wyt_profile_memfree(char* text) { ch_free(text); }

char* wyt_get_statistics_string(WytActivity* activity, int force, int indent, pthread_t thread) {
  WytLock walk(wyt_state.mutex);
  return Hand(StatisticsText(activity, force, indent, thread));
}

char* global_thread_report() {
  WytLock walk(wyt_state.mutex);
  const WytProfile& p = wyt_state;
  std::string text = "Total threads:\n";
  long long allCounts = 0;
  for (int i = 0; i < p.tableCounter; ++i) {
    WytActivity* a = p.table[i].activity;
    long long count = 0, threads = 0, cpu = 0, elapsed = 0, min = 0, max = 0;
    for (WytThreadStats* s = a->stats.load(std::memory_order_acquire); s; s = s->next.load(std::memory_order_acquire)) {
      // Registration gives a thread a record in each activity, used or not. One without a count
      // would pull the minimum to 0 and raise the number of threads.
      if (s->count == 0) continue;
      if (threads == 0 || s->cpuMin < min) min = s->cpuMin;
      if (threads == 0 || s->cpuMax > max) max = s->cpuMax;
      ++threads;
      count += s->count;
      cpu += s->cpuTotal;
      elapsed += s->elapsedTotal;
    }
    allCounts += count;
    // CPU per count over all threads together; operations is its inverse. 1500000 ticks in 3
    // counts give 0.500 s/unit and 2.00 op/s, a rate per CPU second rather than per wall-clock
    // second.
    double unit = count ? Seconds(cpu) / static_cast<double>(count) : 0.0;
    text += Format("  %s:\n\tcount: %lli\n\tthreads: %lli\n\tCPU: %.3fs\n\telapsed: %llus\n\tmin time: %.3f s/op\n"
                   "\tunit time: %.3f s/unit\n\tmax time: %.3f s/op\n\toperations: %.2f op/s\n",
                   a->name, count, threads, Seconds(cpu), static_cast<unsigned long long>(elapsed), Seconds(min), unit,
                   Seconds(max), unit != 0.0 ? 1.0 / unit : 0.0);
  }
  // Left out while both process clock readings are 0. The average divides by the counts of all
  // activities added together, nested ones included.
  if (p.cpuBegin || p.cpuEnd) {
    double total = Seconds(p.cpuEnd - p.cpuBegin);
    text += Format("\nTotal CPU process time: %7.3fs, average unit time: %7.3fs/unit\n\n", total,
                   allCounts ? total / static_cast<double>(allCounts) : 0.0);
  }
  return Hand(text);
}

void wyt_display_activity_statistics(const char* name) {
  WytLock walk(wyt_state.mutex);
  const WytProfile& p = wyt_state;
  if (!p.profileFlag.load(std::memory_order_relaxed)) return;
  WytActivity* a = wyt_activity_named(name);
  if (!a) {
    std::fprintf(stderr, "*** invalid activity name \"%s\" in activity_statistics macro\n", name ? name : "");
    return;
  }
  FILE* out = wyt_report_file();
  // The number printed is a position in the thread list, where 0 is the thread that made the first
  // declaration, not a system thread id.
  for (size_t i = 0; i < p.threads.size(); ++i) {
    std::fprintf(out, "Thread %u\n%s\n", static_cast<unsigned>(i), StatisticsText(a, p.profileAll, 0, p.threads[i]).c_str());
  }
  char* summary = global_thread_report();
  std::fprintf(out, "%s\n", summary);
  ch_free(summary);
  std::fflush(out);
}

// Returns the per-thread texts of wyt_display_activity_statistics without the summary. The result
// is null when profiling is off or the name is unknown, so callers must test it.
char* wyt_get_statistics_report_for(const char* name) {
  WytLock walk(wyt_state.mutex);
  const WytProfile& p = wyt_state;
  if (!p.profileFlag.load(std::memory_order_relaxed)) return nullptr;
  WytActivity* a = wyt_activity_named(name);
  if (!a) {
    std::fprintf(stderr, "*** invalid activity name \"%s\" in activity_statistics macro\n", name ? name : "");
    return nullptr;
  }
  std::string text;
  for (size_t i = 0; i < p.threads.size(); ++i) {
    text += Format("Thread %u\n", static_cast<unsigned>(i)) + StatisticsText(a, p.profileAll, 0, p.threads[i]);
  }
  return Hand(text);
}

namespace {

// A flag-report piece: its label (or one blank) and its value; empty when the
// thread has no record of the activity.
std::string Piece(WytActivity* a, int labels, pthread_t thread, const char* label,
                  std::string (*value)(WytActivity*, WytThreadStats*)) {
  WytLock walk(wyt_state.mutex);
  WytThreadStats* s = wyt_get_activity(a, thread);
  if (!s) return std::string();
  // value is a plain function pointer, so the lambdas passed in cannot capture; what they need
  // arrives as the activity and its record.
  return std::string(labels ? label : " ") + value(a, s);
}

}  // namespace

char* wyt_profile_cpu_total_for(WytActivity* a, int labels, pthread_t thread) {
  return Hand(Piece(a, labels, thread, "\nCPU total time: ",
                    [](WytActivity*, WytThreadStats* s) { return Format("%7.3fs", Seconds(s->cpuTotal)); }));
}

char* wyt_profile_cpu_relative_for(WytActivity* a, int labels, pthread_t thread) {
  return Hand(Piece(a, labels, thread, "\nCPU relative time: ", [](WytActivity* act, WytThreadStats* s) {
    // The hooks do not update the stored share, so it is worked out anew from the current totals.
    ComputeRelatives(act, s, s->thread);
    return Format("%.2f%%", static_cast<double>(s->cpuRelative));
  }));
}

char* wyt_profile_cpu_unit_for(WytActivity* a, int labels, pthread_t thread) {
  return Hand(Piece(a, labels, thread, "\nCPU time per unit: ", [](WytActivity*, WytThreadStats* s) {
    return Format("%.3fs/unit min: %.3fs/op max: %.3fs/op", s->count ? Seconds(s->cpuTotal) / s->count : 0.0,
                  Seconds(s->cpuMin), Seconds(s->cpuMax));
  }));
}

char* wyt_profile_elapsed_total_for(WytActivity* a, int labels, pthread_t thread) {
  return Hand(Piece(a, labels, thread, "\nelapsed time: ", [](WytActivity*, WytThreadStats* s) {
    return Format("%llds", static_cast<long long>(s->elapsedTotal));
  }));
}

char* wyt_profile_elapsed_relative_for(WytActivity* a, int labels, pthread_t thread) {
  return Hand(Piece(a, labels, thread, "\nelapsed relative time: ", [](WytActivity* act, WytThreadStats* s) {
    ComputeRelatives(act, s, s->thread);
    return Format("%.2f%%", static_cast<double>(s->elapsedRelative));
  }));
}

char* wyt_profile_elapsed_unit_for(WytActivity* a, int labels, pthread_t thread) {
  return Hand(Piece(a, labels, thread, "\nelapsed time per unit: ", [](WytActivity*, WytThreadStats* s) {
    return Format("%7.3fs/unit", s->count ? static_cast<double>(s->elapsedTotal) / s->count : 0.0);
  }));
}

char* wyt_profile_count_for(WytActivity* a, int labels, pthread_t thread) {
  return Hand(Piece(a, labels, thread, "\ncount: ",
                    [](WytActivity*, WytThreadStats* s) { return Format("%d", static_cast<int>(s->count)); }));
}

char* wyt_profile_description_for(WytActivity* a, int labels) {
  // The description belongs to the activity and not to a thread, so it appears even for a thread
  // without a record.
  return Hand(std::string(labels ? "\ndescription: " : " ") + a->description);
}

// Joins the pieces whose bit is set, in the order of the table. Flags 65, WYT_CPU_TOTAL plus
// WYT_COUNT, give the CPU total followed by the count. The description comes last and outside the
// table because its function takes no thread.
char* wyt_profile_report_activity_only(WytActivity* a, int flags, int labels, pthread_t thread) {
  WytLock walk(wyt_state.mutex);
  using Report = char* (*)(WytActivity*, int, pthread_t);
  const struct {
    int flag;
    Report report;
  } pieces[] = {
      {WYT_CPU_TOTAL, wyt_profile_cpu_total_for},         {WYT_CPU_RELATIVE, wyt_profile_cpu_relative_for},
      {WYT_CPU_UNIT, wyt_profile_cpu_unit_for},           {WYT_ELAPSED_TOTAL, wyt_profile_elapsed_total_for},
      {WYT_ELAPSED_RELATIVE, wyt_profile_elapsed_relative_for}, {WYT_ELAPSED_UNIT, wyt_profile_elapsed_unit_for},
      {WYT_COUNT, wyt_profile_count_for},
  };
  std::string text;
  for (const auto& piece : pieces) {
    if (!(flags & piece.flag)) continue;
    char* part = piece.report(a, labels, thread);
    text += part;
    ch_free(part);
  }
  if (flags & WYT_DESCRIPTION) {
    char* part = wyt_profile_description_for(a, labels);
    text += part;
    ch_free(part);
  }
  return Hand(text);
}

// Alternates with wyt_thread_report: each child gets the same flags for itself and for its
// components, so the recursion covers the subtree and ends at activities without children. With
// flags 0 only the names of the direct children are listed. Labels are on here, whatever the
// caller chose for the activity itself.
char* wyt_components_only(WytActivity* a, int flags, pthread_t thread) {
  WytLock walk(wyt_state.mutex);
  std::string text;
  for (WytActivity* child = a->firstChild; child; child = child->next) {
    char* part = wyt_thread_report(child, flags, flags, 1, thread);
    text += std::string("\nactivity: ") + child->name + part;
    ch_free(part);
  }
  return Hand(text);
}

// Either flag word may be 0 to leave out its half: activityFlags covers this activity alone,
// componentFlags what lies below it.
char* wyt_thread_report(WytActivity* a, int activityFlags, int componentFlags, int labels, pthread_t thread) {
  WytLock walk(wyt_state.mutex);
  std::string text;
  if (activityFlags) {
    char* part = wyt_profile_report_activity_only(a, activityFlags, labels, thread);
    text += part;
    ch_free(part);
  }
  if (componentFlags) {
    char* part = wyt_components_only(a, componentFlags, thread);
    text += part;
    ch_free(part);
  }
  return Hand(text);
}

// Works even while profiling is off, unlike the statistics report. Null means the name is unknown;
// an empty thread list gives an empty text.
char* wyt_profile_report(const char* name, int activityFlags, int componentFlags, int labels) {
  WytLock walk(wyt_state.mutex);
  WytActivity* a = wyt_activity_named(name);
  if (!a) return nullptr;
  const WytProfile& p = wyt_state;
  std::string text;
  for (size_t i = 0; i < p.threads.size(); ++i) {
    char* part = wyt_thread_report(a, activityFlags, componentFlags, labels, p.threads[i]);
    text += Format("\n\tThread %u: ", static_cast<unsigned>(i)) + part;
    ch_free(part);
  }
  return Hand(text);
}

char* wyt_profile_report_components_only(WytActivity* a, int flags) {
  WytLock walk(wyt_state.mutex);
  const WytProfile& p = wyt_state;
  std::string text;
  for (size_t i = 0; i < p.threads.size(); ++i) {
    char* part = wyt_components_only(a, flags, p.threads[i]);
    text += Format("Thread: %u\n", static_cast<unsigned>(i)) + part;
    ch_free(part);
  }
  return Hand(text);
}

void wyt_trace_activity_structure(WytActivity* a, int indent, pthread_t thread) {
  WytLock walk(wyt_state.mutex);
  // Activities are shown as table positions, with -1 for none. The search only compares addresses,
  // so one that is not in the table is turned away before anything is read through it.
  auto index = [](const WytActivity* x) {
    for (int i = 0; x && i < wyt_state.tableCounter; ++i) {
      if (wyt_state.table[i].activity == x) return i;
    }
    return -1;
  };
  if (index(a) < 0) {
    std::fprintf(stderr, "*** incorrect activity structure address %d\n", index(a));
    return;
  }
  WytThreadStats* s = wyt_get_activity(a, thread);
  if (!s) return;
  std::string b(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
  const char* in = b.c_str();
  WytThreadStats* parent = a->parent ? wyt_get_activity(a->parent, thread) : nullptr;
  // Whole-number division cuts the share off: 1 tick of the parent's 3 gives 33 and prints as
  // 33.00%, where StatisticsText shows 33.33%. The shares stored in the record are left alone.
  long long cpuShare = parent && parent->cpuTotal ? s->cpuTotal * 100 / parent->cpuTotal : 0;
  long long clockShare = parent && parent->elapsedTotal ? s->elapsedTotal * 100 / parent->elapsedTotal : 0;
  // The trace goes to stdout even when a report file is open.
  std::printf("%s=== name: %s\n", in, a->name);
  std::printf("%s=== address:\t%d\n", in, index(a));
  std::printf("%s=== previous: %d\n", in, index(a->previous));
  std::printf("%s=== next: %d\n", in, index(a->next));
  std::printf("%s=== parent:\t%d\n", in, index(a->parent));
  std::printf("%s=== count:\t%d\n", in, static_cast<int>(s->count));
  std::printf("%s=== begin_CPU:\t%lld\n", in, static_cast<long long>(s->cpuStart));
  std::printf("%s=== end_CPU:\t%lld\n", in, static_cast<long long>(s->cpuEnd));
  std::printf("%s=== elapsed_CPU:\t%f seconds\n", in, Seconds(s->cpuTotal));
  std::printf("%s=== min_CPU:\t%f seconds\n", in, Seconds(s->cpuMin));
  std::printf("%s=== max_CPU:\t%f seconds\n", in, Seconds(s->cpuMax));
  std::printf("%s=== relative_CPU: %2.2f%%\n", in, static_cast<double>(cpuShare));
  std::printf("%s=== begin_clock:\t%lld\n", in, static_cast<long long>(s->elapsedStart));
  std::printf("%s=== end_clock:\t%lld\n", in, static_cast<long long>(s->elapsedEnd));
  std::printf("%s=== elapsed_clock:\t%f seconds\n", in, static_cast<double>(s->elapsedTotal));
  std::printf("%s=== relative_clock:\t%2.2f%%\n", in, static_cast<double>(clockShare));
  std::printf("%s=== description: %s\n", in, a->description);
  // A child without a record for this thread returns at once, and its own children are then not
  // traced either.
  for (WytActivity* child = a->firstChild; child; child = child->next) {
    wyt_trace_activity_structure(child, indent + 2, thread);
  }
}

}  // namespace wytds
