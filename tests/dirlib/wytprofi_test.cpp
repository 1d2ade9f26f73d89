// The activity profiler: each case runs in a process of its own, because the
// settings are read once, at the first declaration.
#include "diragent/dirlib/wytprofi.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace wytds {
namespace {

// Drives the profiler through its environment settings and checks run counts, report text, table
// limits and use from several threads. InChild applies a list of settings in a forked child, runs
// the case there and hands back its exit status and error output. Inside a child the order is
// fixed: declare the activities, start and stop them, then read the records or ask for a report.
// Count and Running look at the calling thread's own record, so they say nothing about other
// threads.
struct Setting {
  const char* name;
  const char* value;
};

// Runs body in a child with the settings; the child's standard error is
// returned in err and its exit status is the result (0: every check held).
int InChild(const std::vector<Setting>& settings, const std::function<bool()>& body, std::string* err = nullptr) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    // The profiler's messages and a failed CHECK both go to standard error, so the parent can read
    // either from the pipe.
    dup2(pipeFd[1], 2);
    close(pipeFd[0]);
    // Variables inherited from the shell are cleared first, so that only the listed settings are
    // in force.
    for (const char* name : {"WYT_PROFILE", "WYT_PROFILE_ACTIVITIES", "WYT_PROFILE_REPORT_CPU",
                             "WYT_PROFILE_REPORT_ELAPSED", "WYT_PROFILE_REPORT_COUNT",
                             "WYT_PROFILE_REPORT_DESCRIPTION", "WYT_PROFILE_FILE"}) {
      unsetenv(name);
    }
    for (const Setting& s : settings) setenv(s.name, s.value, 1);
    // Leaves without exit handlers or flushing stdio buffers copied from the parent, which would
    // otherwise run or print a second time. Standard error is unbuffered, so no message is lost.
    _exit(body() ? 0 : 1);
  }
  // While the parent holds its own write end open, read would never report the end of the output.
  close(pipeFd[1]);
  std::string text;
  char buffer[4096];
  // Read to the end before waiting: a child with more output than the pipe holds would block in
  // write and never exit.
  for (ssize_t n; (n = read(pipeFd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(pipeFd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (err) *err = text;
  // A child ended by a signal gives -1, so a crash fails the case just as a false check does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A gtest expectation would record its failure only in the child's memory, which is lost at _exit.
// This prints the condition and returns false from the body, which becomes exit status 1.
#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      std::fprintf(stderr, "failed: %s (line %d)\n", #condition, __LINE__); \
      return false;                                                   \
    }                                                                 \
  } while (0)

// -1 means that the thread has no record for the activity, which is different from a record that
// counted no run.
int Count(const char* name) {
  WytThreadStats* s = wyt_get_activity(wyt_activity_named(name), pthread_self());
  return s ? s->count : -1;
}

bool Running(const char* name) {
  WytThreadStats* s = wyt_get_activity(wyt_activity_named(name), pthread_self());
  // A start time of 0 means not started; either clock is enough, as the settings may time only one
  // of them.
  return s && (s->cpuStart != 0 || s->elapsedStart != 0);
}

// Atomic activities go below the composite that is open, so a and b become siblings under global,
// and the closing call ends that level.
void DeclareGlobalAB() {
  wyt_create_composite_activity("global", "everything");
  wyt_create_atomic_activity("a", "first");
  wyt_create_atomic_activity("b", "second");
  wyt_end_composite_activity();
}

TEST(Profiler, OffRecordsOnlyTheFirstDeclarationAndHooksDoNothing) {
  EXPECT_EQ(InChild({}, [] {
    DeclareGlobalAB();
    CHECK(wyt_lookup_activity_name("global") == 0);
    CHECK(wyt_lookup_activity_name("a") == -1);
    wyt_start_activity("global");
    wyt_stop_activity("global");
    // The count is 0 and not -1: the activity has a record, but the start and stop above left it
    // untouched.
    CHECK(Count("global") == 0);
    CHECK(wyt_get_statistics_report_for("global") == nullptr);
    return true;
  }), 0);
}

TEST(Profiler, StartStopsSiblingsAndCountsRuns) {
  // The list has a blank after the comma, and the switch is in capitals here and in small letters
  // below; both spellings must work.
  EXPECT_EQ(InChild({{"WYT_PROFILE", "ON"}, {"WYT_PROFILE_ACTIVITIES", "a, b"}}, [] {
    DeclareGlobalAB();
    wyt_start_activity("a");
    CHECK(Running("a"));
    wyt_start_activity("b");  // stops its sibling a
    CHECK(!Running("a"));
    CHECK(Running("b"));
    wyt_stop_activity("b");
    // a was never stopped by name, yet the stop caused by starting b completes its run and counts
    // it.
    CHECK(Count("a") == 1 && Count("b") == 1);
    CHECK(Count("global") == 0 && !Running("global"));  // not in the list: never timed
    return true;
  }), 0);
  EXPECT_EQ(InChild({{"WYT_PROFILE", "on"}, {"WYT_PROFILE_ACTIVITIES", "all"}}, [] {
    DeclareGlobalAB();
    wyt_start_activity("a");
    CHECK(Running("global") && Count("global") == 0);  // started with its child, uncounted
    // Stopping a child leaves its parent running; the parent needs a stop of its own.
    wyt_stop_activity("a");
    CHECK(Running("global"));
    wyt_stop_activity("global");
    CHECK(!Running("global"));
    return true;
  }), 0);
}

TEST(Profiler, ReportSettings) {
  std::string err;
  EXPECT_EQ(InChild({{"WYT_PROFILE", "on"}, {"WYT_PROFILE_ACTIVITIES", "all"}, {"WYT_PROFILE_REPORT_CPU", "unit relative"},
                     {"WYT_PROFILE_REPORT_COUNT", ""}},
                    [] {
                      DeclareGlobalAB();
                      wyt_start_activity("a");
                      wyt_stop_activity("a");
                      char* report = wyt_get_statistics_report_for("global");
                      CHECK(report);
                      std::string text = report;
                      wyt_profile_memfree(report);
                      // A prefix test. The bracket directly after "CPU:" shows that the relative
                      // figure comes first, with no absolute time before it.
                      CHECK(text.rfind("Thread 0\nglobal CPU: (", 0) == 0);
                      CHECK(text.find("elapsed") == std::string::npos);
                      // Relative and unit figures, no absolute one; the run's CPU time is
                      // whatever the machine gave it.
                      const std::regex line(
                          "\n  a CPU: \\([0-9.]+%\\) [0-9]+\\.[0-9]{3}s/unit min: [0-9]+\\.[0-9]{3}s/op"
                          " max: [0-9]+\\.[0-9]{3}s/op count: 1\n");
                      CHECK(std::regex_search(text, line));
                      return true;
                    }, &err),
            0) << err;
  EXPECT_EQ(InChild({{"WYT_PROFILE", "on"}, {"WYT_PROFILE_ACTIVITIES", "all"}, {"WYT_PROFILE_REPORT_CPU", "all"}}, [] {
    DeclareGlobalAB();
    char* report = wyt_get_statistics_report_for("a");
    std::string text = report;
    wyt_profile_memfree(report);
    // No run was made, so all figures are zero and the whole text can be compared. Here "all" adds
    // the absolute time, and without the count setting no count is printed.
    CHECK(text == "Thread 0\na CPU: 0.000s (0.00%) 0.000s/unit min: 0.000s/op max: 0.000s/op\n");
    return true;
  }), 0);
}

TEST(Profiler, DeclarationsNamesAndTheTable) {
  std::string err;
  EXPECT_EQ(InChild({{"WYT_PROFILE", "on"}}, [] {
    wyt_create_composite_activity("global", "");
    CHECK(wyt_create_activity("Dup", "") == 1);
    CHECK(wyt_create_activity("dUP", "") == 0);  // any case
    // With "global" and "Dup" already declared, these 1011 names bring the total to 1013, and each
    // must still be found in the other case.
    for (int i = 0; i < 1011; ++i) wyt_create_activity(("act" + std::to_string(i)).c_str(), "");
    for (int i = 0; i < 1011; ++i) CHECK(wyt_activity_named(("ACT" + std::to_string(i)).c_str()));
    CHECK(wyt_create_activity("one too many", "") == 0);  // 1013 names fill the name table
    return true;
  }, &err), 0) << err;
  EXPECT_NE(err.find("*** too many activities (max is 1013), current activity: one too many"), std::string::npos);
  // A fresh child has an empty table again, and err is overwritten with its output alone.
  EXPECT_EQ(InChild({{"WYT_PROFILE", "on"}}, [] {
    DeclareGlobalAB();
    CHECK(wyt_get_statistics_report_for("nothing") == nullptr);
    return true;
  }, &err), 0);
  EXPECT_NE(err.find("*** invalid activity name \"nothing\" in activity_statistics macro"), std::string::npos);
}

TEST(Profiler, AFullStructureRefusesDeclarations) {
  std::string err;
  EXPECT_EQ(InChild({{"WYT_PROFILE", "on"}, {"WYT_PROFILE_ACTIVITIES", "all"}}, [] {
    wyt_create_composite_activity("global", "");
    // More leaves than the structure can hold, so the later ones are refused while global is still
    // open.
    for (int i = 0; i < 1200; ++i) wyt_create_atomic_activity(("leaf" + std::to_string(i)).c_str(), "");
    wyt_create_composite_activity("late composite", "");
    wyt_create_atomic_activity("inside late", "");
    // The first end belongs to the refused composite and the second to global. If the refused one
    // were not matched with its end, the second would be out of sequence, which the last
    // expectation rules out.
    wyt_end_composite_activity();
    wyt_end_composite_activity();
    CHECK(wyt_activity_named("leaf990"));
    CHECK(!wyt_activity_named("leaf1100"));
    CHECK(!wyt_activity_named("inside late"));
    // The tree was built from a whole structure: every leaf below global.
    WytActivity* global = wyt_activity_named("global");
    int leaves = 0;
    for (WytActivity* c = global->firstChild; c; c = c->next) ++leaves;
    // Counts the names up to the first one missing. Equality with the number of children shows
    // that each accepted leaf is linked below global and no other node is.
    int declared = 0;
    while (wyt_activity_named(("leaf" + std::to_string(declared)).c_str())) ++declared;
    CHECK(declared > 900 && leaves == declared);
    CHECK(wyt_activity_named("leaf0")->parent == global);
    return true;
  }, &err), 0) << err;
  EXPECT_NE(err.find("*** activity declaration refused, the activity structure is full"), std::string::npos);
  EXPECT_EQ(err.find("incorrect sequence"), std::string::npos);
}

TEST(Profiler, CpuTicksAddUpIn64Bits) {
  EXPECT_EQ(InChild({{"WYT_PROFILE", "on"}, {"WYT_PROFILE_ACTIVITIES", "all"}}, [] {
    DeclareGlobalAB();
    WytActivity* a = wyt_activity_named("a");
    // This is 3,600,000,000, already above the signed 32-bit maximum of 2,147,483,647; three runs
    // add up to 10,800,000,000, which no 32-bit type holds.
    const std::int64_t hour = 3600LL * 1000000;  // an hour of CPU in clock() ticks
    for (int run = 0; run < 3; ++run) {
      // The added 1 keeps the first start from being 0, which stands for not started. Run 0 lasts
      // from 1 to 3,600,000,001, so each run is exactly one hour and the next starts where it
      // stopped.
      wyt_set_start_time(a, 1 + run * hour, 1, 1, 1, pthread_self());
      wyt_set_stop_time(a, 1 + (run + 1) * hour, 2, pthread_self());
    }
    WytThreadStats* s = wyt_get_activity(a, pthread_self());
    CHECK(s->cpuTotal == 3 * hour);
    CHECK(s->cpuMin == hour && s->cpuMax == hour);
    char* total = wyt_profile_cpu_total_for(a, 1, pthread_self());
    CHECK(std::strcmp(total, "\nCPU total time: 10800.000s") == 0);
    wyt_profile_memfree(total);
    return true;
  }), 0);
}

// Threads register and time activities while the main thread keeps walking
// them with every report; scripts/test-races runs it under ThreadSanitizer,
// which reports a walk that races a registration even when no harm shows.
TEST(Profiler, ThreadsRegisterWhileOthersWalk) {
  std::string err;
  EXPECT_EQ(InChild({{"WYT_PROFILE", "on"}, {"WYT_PROFILE_ACTIVITIES", "all"}}, [] {
    DeclareGlobalAB();
    // Static so that the thread function needs no capture; only a lambda without captures converts
    // to the function pointer that pthread_create takes.
    static std::atomic<int> reports{0}, finished{0};
    std::vector<pthread_t> threads(8);
    for (pthread_t& t : threads) {
      pthread_create(&t, nullptr, [](void*) -> void* {
        while (reports.load() == 0) sched_yield();  // register while reports run
        for (int i = 0; i < 200; ++i) {
          wyt_start_activity("a");
          wyt_stop_activity("a");
        }
        ++finished;
        return nullptr;
      }, nullptr);
    }
    WytActivity* global = wyt_activity_named("global");
    const int all = 0xff;
    do {
      // The braced list makes all five reports before the loop body runs, and each text is then
      // released separately.
      for (char* text : {global_thread_report(), wyt_get_statistics_report_for("global"),
                         wyt_profile_report("global", all, all, 1), wyt_profile_report_components_only(global, all),
                         wyt_thread_report(global, all, all, 0, pthread_self())}) {
        CHECK(text);
        wyt_profile_memfree(text);
      }
      // Raised only after a full round of reports, which is what lets the waiting threads begin.
      ++reports;
    } while (finished.load() < static_cast<int>(threads.size()));
    // Joined before the final summary, so that its totals can no longer change.
    for (pthread_t t : threads) pthread_join(t, nullptr);
    char* summary = global_thread_report();
    std::string text = summary;
    wyt_profile_memfree(summary);
    // Eight threads with 200 runs each give 1600; a lost update or a missing thread record would
    // show here.
    CHECK(text.find("  a:\n\tcount: 1600\n\tthreads: 8\n") != std::string::npos);
    CHECK(wyt_profile_initial_activities() == 0);  // every registered thread has its records
    return true;
  }, &err), 0) << err;
}

}  // namespace
}  // namespace wytds
