// The append protocol against every step another process can take between
// two steps of a writer. A writer (the stand-in platform process with the
// real zebuilsf, and append_shim.c loaded into it) appends a record X and is
// held before each of its system calls on the log, and after the last: there
// an adversary acts (another writer appends, foreign bytes, cuts, a rename
// over the log, a move or a removal of it, a worker forked before the
// append appends, a stop, a kill, another writer of the element killed
// inside its write of a record of X0's shape, that or a refill and then the
// writer killed at the end of its next write, the end hint changed), then
// the writer goes on. Each pair (writer step) x (action) runs on a fresh
// log, from each of several starting states (some where every record has
// one shape, so that any two share a header), and is judged by four checks
// of the test's own:
//   1  every record acknowledged is in the log exactly once and whole (one
//      written to a file that the action moved away counts there); only a
//      record acknowledged before the action may be gone, and only when the
//      action cut it away, or removed or renamed another over the file it
//      lay in: the order of the acknowledgements and the action decides,
//      never where the record lies;
//   2  every byte of the log is one that a writer or the test wrote there:
//      whole records, first parts of records, the test's own bytes; no hole;
//   3  a writer started afterwards is served, and its record is in the log;
//      a worker forked before the append is served while the writer does
//      not hold the log's lock;
//   4  zebualu PRINT shows every acknowledged record of the log, and nothing
//      that was not written as a record.
// The writer's steps are those its append makes when nobody acts (a run
// unheld lists its calls); before call k+1 is after call k, so each point
// between two calls is one row. The table (rows: state and step; columns:
// actions; cells: ok, or the checks failed) is printed and written to
// append_steps.txt in this folder of the build, with the reasons of each
// failed cell; the logs of failed cells are kept in append_steps_logs/.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <thread>

#include "tests/auditsvc/step_print.h"

namespace {

using namespace steps;

constexpr int kWorkers = 4;

const StartState kStates[] = {
    {"whole records, first append", StartState::kNoTail, 2, StartState::kHintLast, false, false, false, kTestData, -1,
     false},
    {"whole records, own end known", StartState::kNoTail, 2, StartState::kHintLast, false, true, false, kTestData, -1,
     false},
    {"another writer appended since", StartState::kNoTail, 2, StartState::kHintLast, false, true, true, kTestData, -1,
     false},
    {"a dead writer's record cut short", StartState::kDeadRecord, 2, StartState::kHintLast, false, false, false,
     kTestData, -1, false},
    {"a record cut short holding a record", StartState::kCarrierCut, 2, StartState::kHintLast, false, false, false,
     kTestData, -1, false},
    {"foreign bytes at the end", StartState::kForeignText, 2, StartState::kHintLast, false, false, false, kTestData,
     -1, false},
    {"the hint names a stale boundary", StartState::kNoTail, 3, StartState::kHintStale, false, false, false, kTestData,
     -1, false},
    {"the hint names a record in a record", StartState::kNoTail, 2, StartState::kHintInner, true, false, false,
     kTestData, -1, false},
    {"70 KiB record, a write cut short", StartState::kNoTail, 2, StartState::kHintLast, false, true, false, 70000,
     1000, false},
    {"one shape, own end known", StartState::kNoTail, 2, StartState::kHintLast, false, true, false, kTestData, -1,
     true},
    {"one shape, another writer appended since", StartState::kNoTail, 2, StartState::kHintLast, false, true, true,
     kTestData, -1, true},
    {"one shape, a dead writer's record cut short", StartState::kDeadRecord, 2, StartState::kHintLast, false, false,
     false, kTestData, -1, true},
    {"one shape, 70 KiB record, a write cut short", StartState::kNoTail, 2, StartState::kHintLast, false, true, false,
     70000, 1000, true},
};

struct Pair {
  size_t state;
  Step step;
  Action action;
  Cell cell;
  bool run = true;  // false: no writer could see the action before it is killed (a "-" in the table)
  std::string Name() const { return std::string(kStates[state].name) + " | " + step.Label(); }
};

// Runs the pairs on the workers, each taking the next; then each worker's
// logs are printed for check 4.
void RunPairs(const Harness& harness, std::vector<std::unique_ptr<Worker>>& workers, std::vector<Pair>& pairs) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (auto& worker : workers) {
    threads.emplace_back([&harness, &worker, &pairs, &next] {
      // A write to a process that has ended fails; the processes started
      // get an empty signal mask.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      std::vector<Cell*> printed;
      std::filesystem::create_directories(worker->slot() + "/print");
      for (size_t i; (i = next++) < pairs.size();) {
        Pair& p = pairs[i];
        if (!p.run) continue;
        p.cell = worker->Run(kStates[p.state], p.step, p.action, worker->slot() + "/print/" + std::to_string(i));
        if (!p.cell.copy.empty()) printed.push_back(&p.cell);
      }
      worker->Stop();
      CheckByPrint(harness, worker->slot() + "/stop.sem", printed);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// "1:lost X", "1:lost Y", "2:hole" read "1:lost X,Y 2:hole".
std::string CellText(const Pair& pair) {
  const Cell& cell = pair.cell;
  if (!pair.run) return "-";
  if (cell.failed.empty()) return "ok";
  std::vector<std::pair<std::string, std::string>> kinds;
  for (const std::string& code : cell.failed) {
    const size_t space = code.find(' ');
    const std::string kind = code.substr(0, space);
    const std::string what = space == std::string::npos ? "" : code.substr(space + 1);
    auto same = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
    if (same == kinds.end()) {
      kinds.push_back({kind, what});
    } else if (!what.empty()) {
      same->second += "," + what;
    }
  }
  std::string text;
  for (const auto& [kind, what] : kinds) text += (text.empty() ? "" : " ") + kind + (what.empty() ? "" : " " + what);
  return text;
}

// The table, the notes and the failed cells' reasons; *failed: how many.
std::string Report(const std::vector<Pair>& pairs, const std::string& logs, int* failed) {
  size_t labelWidth = 0;
  std::vector<size_t> widths(kActions);  // 0: a column that no pair has
  for (const Pair& p : pairs) {
    labelWidth = std::max(labelWidth, p.Name().size());
    widths[p.action] = std::max({widths[p.action], strlen(kActionNames[p.action]), CellText(p).size()});
  }
  std::ostringstream table, notes, failures;
  table << std::left << std::setw(int(labelWidth)) << "state | writer step";
  for (int a = 0; a < kActions; ++a)
    if (widths[size_t(a)] > 0) table << "  " << std::setw(int(widths[size_t(a)])) << kActionNames[a];
  *failed = 0;
  for (const Pair& p : pairs) {
    const std::string cell = p.Name() + " | " + kActionNames[p.action];
    if (&p == pairs.data() || p.Name() != (&p - 1)->Name()) table << "\n" << std::setw(int(labelWidth)) << p.Name();
    table << "  " << std::setw(int(widths[p.action])) << CellText(p);
    for (const std::string& note : p.cell.notes) notes << cell << ": " << note << "\n";
    if (p.cell.failed.empty()) continue;
    ++*failed;
    failures << cell << ": " << CellText(p) << "\n" << p.cell.detail;
    if (!p.cell.copy.empty()) {
      const std::string kept = logs + "/" + std::to_string(&p - pairs.data()) + ".log";
      std::filesystem::copy_file(p.cell.copy, kept);
      failures << "  the log: " << kept << "\n";
    }
  }
  table << "\n";
  if (!notes.str().empty()) table << "\nNotes:\n" << notes.str();
  if (*failed > 0) table << "\nFailed cells:\n" << failures.str();
  return table.str();
}

// The call (1, 2, ...) after which the writer's answer is decided: its last
// read of the log after its last write (the look after the write), else its
// last call but the lock's release. An action after it comes after the
// acknowledgement: no writer can see it before it answers.
size_t DecidingCall(const std::vector<std::string>& calls) {
  auto is = [&](size_t i, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return calls[i] == name; });
  };
  size_t lastWrite = 0, lastRead = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (is(i, {"write", "writev", "pwrite", "pwritev", "pwritev2"})) lastWrite = i + 1;
    if (is(i, {"read", "readv", "pread", "preadv"})) lastRead = i + 1;
  }
  return lastRead > lastWrite ? lastRead : calls.size() - 1;
}

// Whether a pair of an action followed by a kill of the writer at the end of
// its next write is one the protocol must survive, held before call k
// (after call k - 1): another writer, killed inside its write, appended
// while this one did not hold the log's lock, and this one writes after
// taking it (its look at the file then sees those bytes); or a refill came
// right after a write cut short, before the rest is written (the writer
// looks at its first part first). The points are the protocol's, whatever
// calls the writer makes there.
bool MustSurviveAKill(const std::vector<std::string>& calls, const Step& step, size_t k, Action action) {
  auto isWrite = [](const std::string& call) {
    return call == "write" || call == "writev" || call == "pwrite" || call == "pwritev" || call == "pwritev2";
  };
  const auto writes = std::count_if(calls.begin(), calls.end(), isWrite);
  const auto before = std::count_if(calls.begin(), calls.begin() + long(std::min(k - 1, calls.size())), isWrite);
  if (action == kKillInsideWriteThenKill) return !step.locked && before < writes;
  return k >= 2 && k - 2 < calls.size() && isWrite(calls[k - 2]) && before < writes;
}

class AppendSteps : public AuditTest {};

TEST_F(AppendSteps, EveryWriterStepAgainstEveryAction) {
  Harness harness{folder_.path(), APPEND_SHIM_PATH, settings_};
  harness.settings["ZEBU_LOCK_WAIT"] = "300";
  std::vector<std::unique_ptr<Worker>> workers;
  std::string entries = AuditEntry("A_ALL", 1, 1, 0, -1);
  for (int i = 0; i < kWorkers; ++i) {
    workers.push_back(std::make_unique<Worker>(harness, i));
    entries += "\n" + ElementEntry("BusinessElement", workers.back()->element(),
                                   "primaryLogFile: " + workers.back()->log() + "\naudit: A_ALL");
  }
  AddEntries(entries);
  const auto started = Clock::now();

  // Each state's append unheld, its calls listed: the steps.
  std::vector<Pair> unheld;
  for (size_t s = 0; s < std::size(kStates); ++s) unheld.push_back({s, Step{}, kNone, {}});
  RunPairs(harness, workers, unheld);
  // APPEND_STEPS_ACTION=NAME runs that action's column alone (when looking
  // at one).
  const char* only = getenv("APPEND_STEPS_ACTION");
  std::vector<Pair> pairs;
  for (const Pair& u : unheld) {
    const std::vector<std::string>& calls = u.cell.calls;
    EXPECT_FALSE(calls.empty()) << kStates[u.state].name << ": the writer made no call on the log\n" << u.cell.detail;
    const size_t decided = DecidingCall(calls);
    const size_t firstLock = size_t(std::find(calls.begin(), calls.end(), "flock") - calls.begin());
    for (size_t k = 1; k <= calls.size() + 1 && !calls.empty(); ++k) {
      const bool locked = k > firstLock + 1 && k <= calls.size();
      const Step step = k <= calls.size() ? Step{unsigned(k), false, calls[k - 1], k - 1 >= decided, locked}
                                          : Step{unsigned(k - 1), true, calls[k - 2], true, false};
      for (int a = 0; a < kActions; ++a) {
        if (only != nullptr && strcmp(only, kActionNames[a]) != 0) continue;
        const bool thenKill = a == kKillInsideWriteThenKill || a == kRefillThenKill;
        pairs.push_back({u.state, step, Action(a), {}, !thenKill || MustSurviveAKill(calls, step, k, Action(a))});
      }
    }
  }
  RunPairs(harness, workers, pairs);

  const std::string table = std::string(APPEND_STEPS_DIR) + "/append_steps.txt";
  const std::string logs = std::string(APPEND_STEPS_DIR) + "/append_steps_logs";
  std::filesystem::remove_all(logs);
  std::filesystem::create_directories(logs);
  int failed = 0;
  std::ostringstream report;
  report << Report(pairs, logs, &failed) << "\n"
         << pairs.size() << " pairs, " << failed << " failed, in " << std::fixed << std::setprecision(1)
         << std::chrono::duration<double>(Clock::now() - started).count() << " s\n";
  WriteFile(table, report.str());
  std::cout << report.str();
  EXPECT_EQ(failed, 0) << "the failed cells are listed above, and in " << table;
  for (const auto& worker : workers) {
    const std::string errors = worker->ErrorText();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
  }
}

}  // namespace
