// One pair of the append-step harness: a writer held at one step of its
// append, one action of an adversary there, and checks 1 to 3 of what
// followed (append_steps_test.cpp says what they are). A worker runs pairs
// one after the other on a log folder of its own, with two processes that
// live across pairs: the writer (the stand-in platform process with zebuilsf
// and append_shim.c) and a second process with two zebuilsf instances,
// another writer and the new writer that comes after. Each pair initialises
// fresh instances, so no pair inherits what another left in a plug-in.
#ifndef ZEB_TESTS_AUDITSVC_STEP_PAIR_H_
#define ZEB_TESTS_AUDITSVC_STEP_PAIR_H_

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/stopped_process.h"
#include "tests/auditsvc/step_process.h"
#include "tests/auditsvc/step_start.h"

namespace steps {

// The bound of a wait for an answer of the processes: a guard against a
// hang, never a measure (a held lock costs a writer ZEBU_LOCK_WAIT, 300 ms),
// long enough for a machine that other work loads.
constexpr Millis kAnswer{60000};
// How long the writer rests after its first record (see Prepare).
constexpr Millis kPause{20};
// The writer's descriptor of its end of the shim's socket.
constexpr int kShimFd = 200;

enum Action {
  kNone,
  kSecondWriter,
  kForeign,
  kCutToZero,
  kCutInside,
  kCutToStart,
  kCutAndRefill,
  kRenameOver,
  kMoveAway,
  kRemove,
  kFork,
  kStop,
  kKill,
  kKillInsideWrite,
  kKillInsideWriteThenKill,
  kRefillThenKill,
  kHintStale,
  kHintForeign,
  kActions
};
inline constexpr const char* kActionNames[kActions] = {
    "none", "writer2", "foreign", "cut0", "cutIn", "cutStart",  "refill",     "renameOver",
    "mv",   "rm",      "fork",    "stop", "kill",  "killOther", "killOther+kill", "refill+kill", "hintStale", "hintForeign"};

// A point of the writer's append: before its call k, or after it.
struct Step {
  unsigned k = 0;  // 0: the writer is not held, and its calls are listed
  bool after = false;
  std::string call;
  // The writer has made its last look at the log (its last read after its
  // last write): what it answers for X0 is decided, so an action here comes
  // after X0's acknowledgement.
  bool decided = false;
  bool locked = false;  // the writer holds the log's lock here
  std::string Label() const { return std::string(after ? "after " : "before ") + std::to_string(k) + ":" + call; }
};

// What a pair came to.
struct Cell {
  std::vector<std::string> failed;  // short: "1:lost X"
  std::vector<std::string> notes;   // what the run met that is no check's
  std::string detail;               // the reasons
  std::vector<std::string> calls;   // an unheld run: the calls of the append
  // For check 4: the log's copy, its whole records, and those of them that
  // were acknowledged.
  std::string copy;
  std::set<std::pair<uint64_t, uint64_t>> whole;
  std::map<std::pair<uint64_t, uint64_t>, std::string> acknowledged;

  void Fail(const std::string& code, const std::string& why) {
    if (std::find(failed.begin(), failed.end(), code) == failed.end()) failed.push_back(code);
    detail += "  " + why + "\n";
  }
};

// What the workers share: the test's folder, the shim, the plug-ins' settings.
struct Harness {
  std::string folder;
  std::string shim;
  std::map<std::string, std::string> settings;
};

// True once process pid has ended (gone, or a zombie of its parent).
inline bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && line.size() > nameEnd + 2 && line[nameEnd + 2] == 'Z';
}

inline bool WaitFor(const std::function<bool()>& condition, Millis limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    usleep(2000);
  }
  return true;
}

// Where the cuts of the actions go: into the writer's record X when it has
// begun, else by the log's whole records.
struct CutPoints {
  uint64_t size = 0;
  const Region* part = nullptr;  // X, whole or its first part
  bool anyRecord = false;
  uint64_t lastStart = 0, recordsEnd = 0, firstEnd = 0, firstStart = 0;

  CutPoints(const std::vector<Region>& regions, uint64_t logSize) : size(logSize), part(PartOf(regions, "X0")) {
    for (const Region& region : regions) {
      if (region.kind != Region::kRecord) continue;
      if (!anyRecord) {
        firstStart = region.at;
        firstEnd = region.at + region.length;
      }
      anyRecord = true;
      lastStart = region.at;
      recordsEnd = region.at + region.length;
    }
  }

  uint64_t For(Action action) const {
    switch (action) {
      case kCutInside:  // half of X, or 40 bytes into the last record
        if (part != nullptr && part->length >= 2) return part->at + part->length / 2;
        return anyRecord ? lastStart + 40 : 0;
      case kCutToStart:  // X's start, or the records' end
        return part != nullptr ? part->at : recordsEnd;
      case kCutAndRefill:  // X's start, or the last record's
      case kRefillThenKill:
        return part != nullptr ? part->at : lastStart;
      default:
        return 0;
    }
  }
};

// The whole records of regions that end beyond offset at.
inline std::set<std::string> RecordsBeyond(const std::vector<Region>& regions, uint64_t at) {
  std::set<std::string> beyond;
  for (const Region& region : regions)
    if (region.kind == Region::kRecord && region.at + region.length > at) beyond.insert(region.tag);
  return beyond;
}

class Worker {
 public:
  Worker(const Harness& harness, int index)
      : harness_(harness),
        element_("EB" + std::to_string(index)),
        slot_(harness.folder + "/w" + std::to_string(index)),
        log_(slot_ + "/log/eb.log") {
    std::filesystem::create_directories(slot_ + "/log");
  }

  const std::string& element() const { return element_; }
  const std::string& log() const { return log_; }
  const std::string& slot() const { return slot_; }

  // Runs the pair; the log it ends with is copied to copy, for check 4.
  Cell Run(const StartState& state, const Step& step, Action action, const std::string& copy) {
    Pair pair(state, step, action);
    if (Prepare(&pair) && Hold(&pair)) {
      Act(&pair);
      Finish(&pair);
      Judge(&pair, copy);
    }
    return pair.cell;
  }

  // Ends the processes.
  void Stop() {
    DropWriter(false);
    if (helper_) helper_->Wait(kAnswer);
    helper_.reset();
  }

  // What the processes wrote to their standard error.
  std::string ErrorText() const { return ReadFile(slot_ + "/writer.err") + ReadFile(slot_ + "/helper.err"); }

 private:
  struct Pair {
    Pair(const StartState& s, const Step& held, Action a) : state(s), step(held), action(a) {}
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    ~Pair() {
      if (heldOld >= 0) close(heldOld);
    }
    const StartState& state;
    const Step& step;
    Action action;
    Cell cell;
    PairBook book;
    unsigned gen = 0;
    pid_t held = -1;    // the process held at the step
    pid_t worker = -1;  // the worker forked before the append
    std::optional<std::string> reply;
    bool released = false, killed = false;
    std::set<std::string> cutAway;               // records that the action cut away
    std::string movedPath;                       // the file that the action moved away
    int heldOld = -1;                            // or its descriptor, once its name is gone
    std::string served;                          // the new writer's answer
    std::vector<std::string> errors, newErrors;  // the writers' reports
  };

  // The starting log, fresh plug-in instances, the writer's first record
  // and the other writer's (per the state), and the forks the action needs.
  bool Prepare(Pair* p) {
    if (!Ready()) return Failed(p, "setup", "the platform processes did not start");
    p->gen = ++generation_;
    socket_->Drain();
    socket_->Send("disarm");
    std::filesystem::remove_all(slot_ + "/log");
    std::filesystem::create_directories(slot_ + "/log");
    if (!WriteStart(p->state, log_, &p->book)) p->cell.notes.push_back("no end hint");
    if (helper_->Call("use 0", kAnswer) != "use" || helper_->Call("initialize", kAnswer) != "initialize 1")
      return Failed(p, "setup", "the second writer did not initialise");
    if (p->action == kKill || p->action == kKillInsideWriteThenKill || p->action == kRefillThenKill) {
      // The writer to be killed is a fork of the writer, which waits stopped
      // meanwhile and writes the next pairs.
      standIn_ = Fork("fork keep");
      if (standIn_ < 0 || !StopProcess(writer_->pid())) return Failed(p, "setup", "the writer did not fork");
      kill(standIn_, SIGCONT);
      if (writer_->Reply(kAnswer) != "sleep") return Failed(p, "setup", "the writer's fork did not go on");
    }
    // An answer that came after its pair was judged (a killed fork's, say)
    // is no answer to this pair's calls.
    while (writer_->AnswerReady()) writer_->Reply(Millis(0));
    if (const auto answer = writer_->Call("initialize", kAnswer); answer != "initialize 1")
      return Failed(p, "setup", "the writer did not initialise: " + answer.value_or("no answer"));
    if (p->state.ownEnd) {
      // A writer that looks at the log's path only every so often looks
      // again at X: the pause keeps its steps the same from run to run.
      const uint32_t data = p->state.DataOf(kWarmData);
      p->book.Record("W0", RecordOf(element_, "W0", data), true);
      if (writer_->Call(LineOf("W0", data), kAnswer) != "inbound 1" ||
          writer_->Call("sleep " + std::to_string(kPause.count()), kAnswer) != "sleep")
        return Failed(p, "setup", "the writer's first record was refused");
    }
    if (p->state.otherAppended) {
      p->book.Record("O1", RecordOf("EARLIER", "O1", p->state.DataOf(kOtherData)), true);
      AppendTo(log_, p->book.written.records["O1"]);
    }
    if (p->action == kFork && (p->worker = Fork("fork")) < 0) return Failed(p, "setup", "the writer did not fork");
    return true;
  }

  // Sends X and waits until the writer is held at the step, or answers
  // first (the step is then not reached: noted, and the action comes after).
  bool Hold(Pair* p) {
    p->book.Record("X0", RecordOf(element_, "X0", p->state.data), false);
    std::ostringstream arm;
    arm << "arm " << p->gen << " " << p->step.k << " " << (p->step.after ? 'a' : 'b') << " " << (p->step.k == 0 ? 1 : 0)
        << " " << p->state.shortWrite;
    socket_->Send(arm.str());
    writer_->Send(LineOf("X0", p->state.data));
    if (p->step.k == 0) return true;
    const auto deadline = Clock::now() + kAnswer;
    while (Clock::now() < deadline) {
      if (writer_->AnswerReady()) {
        // Its later calls (another record's, its end's) are not held.
        socket_->Send("disarm");
        p->reply = writer_->Reply(Millis(0));
        if (p->reply == "inbound 1") p->book.Acknowledge("X0");
        p->cell.notes.push_back("step not reached");
        return true;
      }
      std::istringstream words(socket_->Receive(Millis(5)).value_or(""));
      std::string word, when, call;
      unsigned gen = 0, k = 0;
      pid_t pid = -1;
      if (words >> word >> gen >> k >> when >> call >> pid && word == "held" && gen == p->gen) {
        p->held = pid;
        if (k != p->step.k || (when == "a") != p->step.after || call != p->step.call)
          p->cell.notes.push_back("held at " + when + " " + std::to_string(k) + ":" + call);
        return true;
      }
    }
    return Failed(p, "hang", "the writer neither reached " + p->step.Label() + " nor answered");
  }

  void Act(Pair* p) {
    const Bytes before = ReadBytes(log_);
    const std::vector<Region> regions = ReadRegions(before, p->book.written);
    const CutPoints points(regions, before.size());
    p->book.Act();
    switch (p->action) {
      case kNone:
        break;
      case kSecondWriter:
        SecondWriterAppends(p);
        break;
      case kForeign: {
        const std::string text = "foreign bytes of another program, appended without the lock: no audit record here";
        p->book.written.chunks.emplace_back(text.begin(), text.end());
        AppendTo(log_, p->book.written.chunks.back());
        break;
      }
      case kCutToZero:
      case kCutInside:
      case kCutToStart:
      case kCutAndRefill:
      case kRefillThenKill: {
        const uint64_t at = points.For(p->action);
        p->cutAway = RecordsBeyond(regions, at);
        if (truncate(log_.c_str(), off_t(at)) != 0) p->cell.notes.push_back("the cut failed");
        if ((p->action == kCutAndRefill || p->action == kRefillThenKill) && points.size > at)
          AppendTo(log_, Refill(p, points.size - at));
        if (p->action == kRefillThenKill) KillAfterNextWrite(p);
        break;
      }
      case kRenameOver: {
        const std::string other = slot_ + "/log/other.log";
        p->book.Record("R0", RecordOf("EARLIER", "R0", p->state.DataOf(kRenamedData)), true);
        const Bytes& record = p->book.written.records["R0"];
        WriteFile(other, std::string(record.begin(), record.end()));
        chmod(other.c_str(), 0660);
        p->heldOld = open(log_.c_str(), O_RDONLY | O_CLOEXEC);
        rename(other.c_str(), log_.c_str());
        break;
      }
      case kMoveAway:
        p->movedPath = log_ + ".moved";
        rename(log_.c_str(), p->movedPath.c_str());
        break;
      case kRemove:
        p->heldOld = open(log_.c_str(), O_RDONLY | O_CLOEXEC);
        unlink(log_.c_str());
        break;
      case kFork:
        WorkerAppends(p);
        break;
      case kStop:
        // Stopped where it is held; another writer appends; it goes on.
        if (p->held > 0 && StopProcess(p->held)) {
          socket_->Send("go");
          p->released = true;
          SecondWriterAppends(p);
          kill(p->held, SIGCONT);
        }
        break;
      case kKill:
        if (p->held > 0) kill(p->held, SIGKILL);
        kill(standIn_, SIGKILL);
        p->killed = true;
        break;
      case kKillInsideWrite:
      case kKillInsideWriteThenKill: {
        // Another writer of the element settles the end (cuts back what
        // follows the last whole record), and is killed inside its write of
        // a record of X0's shape: its first half is left.
        const uint64_t end = points.anyRecord ? points.recordsEnd : 0;
        p->cutAway = RecordsBeyond(regions, end);
        if (points.size > end && truncate(log_.c_str(), off_t(end)) != 0) p->cell.notes.push_back("the cut failed");
        p->book.Record("K0", RecordOf(element_, "K0", p->state.data), false);
        const Bytes& record = p->book.written.records["K0"];
        AppendTo(log_, Front(record, record.size() / 2));
        if (p->action == kKillInsideWriteThenKill) KillAfterNextWrite(p);
        break;
      }
      case kHintStale:  // the end of the first record
        SetHint(log_, points.anyRecord ? HintValue(points.firstStart, points.firstEnd) : HintValue(UINT64_MAX, 0));
        break;
      case kHintForeign:  // offsets that name no record
        SetHint(log_, HintValue(37, 37 + 1797));
        break;
      default:
        break;
    }
  }

  // The writer goes on to the end of its next write (or to its answer), and
  // is killed there.
  void KillAfterNextWrite(Pair* p) {
    if (p->held > 0) {
      socket_->Send("hold after write");
      socket_->Send("go");
      const auto deadline = Clock::now() + kAnswer;
      while (Clock::now() < deadline) {
        if (writer_->AnswerReady()) {
          p->reply = writer_->Reply(Millis(0));
          p->cell.notes.push_back("answered before another write");
          break;
        }
        const std::string message = socket_->Receive(Millis(5)).value_or("");
        if (message.rfind("held ", 0) == 0) {
          p->held = pid_t(std::stol(message.substr(message.rfind(' ') + 1)));
          kill(p->held, SIGKILL);
          break;
        }
      }
    }
    kill(standIn_, SIGKILL);
    p->killed = true;
  }

  // The bytes that refill a log cut n bytes short: the first part of another
  // program's record, or in a state of one shape the records of another
  // writer of X0's shape, the last of them cut short.
  static Bytes Refill(Pair* p, uint64_t n) {
    if (!p->state.oneShape) {
      const Bytes refill = RecordOf("OTHER", "REFILL", uint32_t(n), true);
      p->book.written.chunks.push_back(refill);
      return Front(refill, n);
    }
    p->book.Record("F0", RecordOf("EARLIER", "F0", p->state.data), false);
    const Bytes& record = p->book.written.records["F0"];
    Bytes refill;
    while (refill.size() < n) Append(&refill, record);
    return Front(refill, n);
  }

  void SecondWriterAppends(Pair* p) {
    const uint32_t data = p->state.DataOf(kSecondData);
    p->book.Record("Y0", RecordOf(element_, "Y0", data), false);
    if (HelperAppends(p, 0, "Y0", data) == "inbound 1") p->book.Acknowledge("Y0");
  }

  // The worker forked before the append goes on with a record of its own
  // while its parent is held, then ends.
  void WorkerAppends(Pair* p) {
    const uint32_t data = p->state.DataOf(kWorkerData);
    p->book.Record("C1", RecordOf(element_, "C1", data), false);
    kill(p->worker, SIGCONT);
    if (!writer_) return;
    if (writer_->Reply(kAnswer) != "sleep") p->cell.notes.push_back("the worker did not go on");
    if (Ask(p, writer_, LineOf("C1", data)) == "inbound 1") p->book.Acknowledge("C1");
    if (writer_ && Ask(p, writer_, "terminate")) writer_->Send("exit 0");
    if (!WaitFor([&] { return Ended(p->worker); }, kAnswer)) {
      kill(p->worker, SIGKILL);
      p->cell.Fail("hang", "the forked worker did not end");
    }
  }

  // The writer goes on and answers for X; the new writer appends; the
  // instances end, as their elements do.
  void Finish(Pair* p) {
    if (p->held > 0 && !p->released && !p->killed) socket_->Send("go");
    if (p->killed) {
      if (!WaitFor([&] { return Ended(standIn_); }, kAnswer)) p->cell.Fail("hang", "the killed writer did not end");
      standIn_ = -1;
      if (writer_) kill(writer_->pid(), SIGCONT);
    } else if (!p->reply && writer_) {
      p->reply = writer_->Reply(kAnswer);
      if (!p->reply) {
        p->cell.Fail("hang", "the writer gave no answer for X");
        DropWriter(true);
      }
    }
    if (p->reply == "inbound 1") p->book.Acknowledge("X0", p->step.decided);
    if (writer_) {
      p->errors = writer_->TakeErrors();
      if (p->step.k == 0) ListCalls(p);
      socket_->Send("disarm");
    }

    const uint32_t data = p->state.DataOf(kNewData);
    p->book.Record("N1", RecordOf(element_, "N1", data), false);
    if (Ask(p, helper_, "use 1") == "use" && Ask(p, helper_, "initialize") == "initialize 1")
      p->served = HelperAppends(p, 1, "N1", data);
    if (helper_) p->newErrors = helper_->TakeErrors();

    if (!p->killed && writer_ && Ask(p, writer_, "terminate") != "terminate 1")
      p->cell.notes.push_back("the writer's terminate failed");
    for (const char* instance : {"use 0", "use 1"})
      if (Ask(p, helper_, instance) == "use") Ask(p, helper_, "terminate");
  }

  // An unheld run's calls, in their order (a child's report may come late).
  void ListCalls(Pair* p) {
    std::map<unsigned, std::string> calls;
    while (auto message = socket_->Receive(Millis(0))) {
      std::istringstream words(*message);
      std::string word, call;
      unsigned gen = 0, k = 0;
      if (words >> word >> gen >> k >> call && word == "call" && gen == p->gen) calls[k] = call;
    }
    for (const auto& [k, call] : calls) {
      if (k != p->cell.calls.size() + 1) break;
      p->cell.calls.push_back(call);
    }
  }

  // Checks 1 to 3; the log's copy and records for check 4.
  void Judge(Pair* p, const std::string& copy) {
    bool exists = false;
    const Bytes final = ReadBytes(log_, &exists);
    const std::vector<Region> log = ReadRegions(final, p->book.written);
    Bytes moved;
    if (!p->movedPath.empty()) moved = ReadBytes(p->movedPath);
    if (p->heldOld >= 0) moved = ReadOpen(p->heldOld);
    const std::vector<Region> away = ReadRegions(moved, p->book.written);
    Cell& cell = p->cell;
    // A file moved away is still there to read: a record in it and in the
    // log is there twice. One removed, or replaced by a rename, is gone with
    // what it held, as a cut takes its records; but only a record
    // acknowledged before the action may go so, whichever file it lies in.
    // One acknowledged after it is in the log (or the file moved away),
    // wherever its writer first wrote it.
    const bool awayIsGone = p->heldOld >= 0;
    for (const auto& [tag, when] : p->book.acknowledged) {
      const int count = CountRecords(log, tag) + (awayIsGone ? 0 : CountRecords(away, tag));
      if (count > 1) cell.Fail("1:twice " + tag, tag + " is in the log " + std::to_string(count) + " times");
      const bool takenByAction =
          p->book.AcknowledgedBeforeAction(tag) && (awayIsGone || p->cutAway.count(tag) != 0);
      if (count > 0 || takenByAction) continue;
      const Region* part = PartOf(log, tag);
      cell.Fail("1:lost " + tag, tag + " was acknowledged but is not whole in the log" +
                                     (part == nullptr ? std::string()
                                                      : " (its first " + std::to_string(part->length) +
                                                            " bytes are at offset " + std::to_string(part->at) + ")"));
    }
    for (const auto& [regions, file] : {std::pair{&log, "the log"}, std::pair{&away, "the file moved away"}}) {
      for (const Region& region : *regions) {
        if (region.kind != Region::kUnknown) continue;
        cell.Fail(region.zeros ? "2:hole" : "2:junk",
                  std::to_string(region.length) + " bytes at offset " + std::to_string(region.at) + " of " + file +
                      (region.zeros ? " are zeros: nobody wrote them (a hole)" : " are bytes nobody wrote there"));
      }
    }
    // A worker forked before the append appends at once while its parent
    // does not hold the log's lock.
    if (p->action == kFork && p->step.k != 0 && !p->step.locked && p->book.acknowledged.count("C1") == 0)
      cell.Fail("3:refused C1", "the worker forked before the append could not append while the writer did not hold "
                                "the log's lock");
    const bool served = p->served == "inbound 1";
    if (!served) {
      cell.Fail("3:refused", "the new writer's record was refused" +
                                 (p->newErrors.empty() ? std::string() : ": " + p->newErrors.back()));
    } else if (CountRecords(log, "N1") != 1) {
      cell.Fail("3:lost", "the new writer's record is not whole in the log");
    }
    if (!exists) cell.notes.push_back("no log at the end");
    for (const std::string& error : p->errors) cell.detail += "  writer: " + error + "\n";
    for (const std::string& error : p->newErrors) cell.detail += "  new writer: " + error + "\n";

    cell.copy = copy;
    WriteFile(copy, std::string(final.begin(), final.end()));
    for (const Region& region : log) {
      if (region.kind != Region::kRecord) continue;
      cell.whole.insert({region.at, region.length});
      if (p->book.acknowledged.count(region.tag) != 0 || (region.tag == "N1" && served))
        cell.acknowledged[{region.at, region.length}] = region.tag;
    }
  }

  bool Failed(Pair* p, const std::string& code, const std::string& why) {
    p->cell.Fail(code, why);
    DropWriter(true);
    DropHelper();
    return false;
  }

  std::vector<std::string> Environment(bool shimmed) const {
    std::map<std::string, std::string> settings = harness_.settings;
    if (shimmed) {
      settings["LD_PRELOAD"] = harness_.shim;
      settings["APPEND_SHIM_LOG"] = log_;
      settings["APPEND_SHIM_FD"] = std::to_string(kShimFd);
      const char* asan = getenv("ASAN_OPTIONS");
      settings["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    }
    return ChildEnvironment(settings);
  }

  // A stand-in platform process with instances plug-in instances for this
  // worker's element (handOver: the shim's socket); null when it does not
  // answer as it should.
  std::unique_ptr<StepProcess> StartProcess(int instances, const std::string& errors, int handOver) {
    std::vector<std::string> argv = {INLINE_PROCESS_PATH};
    for (int i = 0; i < instances; ++i) argv.push_back(ZEBUILSF_PATH);
    auto process = std::make_unique<StepProcess>(argv, Environment(handOver >= 0), errors, handOver, kShimFd);
    for (int i = 0; i <= instances; ++i) process->Reply(kAnswer);  // the library lines, "ready"
    if (process->Call("element business " + element_, kAnswer) != "element") return nullptr;
    return process;
  }

  bool Ready() {
    if (!writer_) {
      socket_ = std::make_unique<ShimSocket>();
      writer_ = StartProcess(1, slot_ + "/writer.err", socket_->peer());
      socket_->ClosePeer();
    }
    if (!helper_) helper_ = StartProcess(2, slot_ + "/helper.err", -1);
    return writer_ && helper_;
  }

  // Ends the writer (killed, or at the end of its input); the next pair
  // starts another.
  void DropWriter(bool kill) {
    if (standIn_ > 0) ::kill(standIn_, SIGKILL);
    standIn_ = -1;
    if (writer_ && kill) writer_->Kill();
    if (writer_) writer_->Wait(kAnswer);
    writer_.reset();
    socket_.reset();
  }

  void DropHelper() {
    if (helper_) {
      helper_->Kill();
      helper_->Wait(kAnswer);
    }
    helper_.reset();
  }

  // Forks the writer at its next sleep (how: "fork", a worker that goes on
  // apart; "fork keep", a writer in its place): the child, stopped; -1
  // when it did not come.
  pid_t Fork(const char* how) {
    socket_->Send(how);
    writer_->Send("sleep 0");
    const std::string forked = socket_->Receive(kAnswer).value_or("");
    if (forked.rfind("forked ", 0) != 0) return -1;
    const pid_t child = std::stoi(forked.substr(7));
    if (!WaitFor([&] { return AllThreadsStopped(child); }, kAnswer) || writer_->Reply(kAnswer) != "sleep") {
      kill(child, SIGKILL);
      return -1;
    }
    return child;
  }

  // Sends process a line: its answer. One that does not answer is ended
  // (its answer, coming later, would be taken for the next line's), and the
  // pair fails.
  std::optional<std::string> Ask(Pair* p, std::unique_ptr<StepProcess>& process, const std::string& line) {
    if (!process) return std::nullopt;
    std::optional<std::string> answer = process->Call(line, kAnswer);
    if (answer) return answer;
    p->cell.Fail("hang", std::string(&process == &writer_ ? "the writer" : "the second process") +
                             " gave no answer to \"" + line + "\"");
    if (&process == &writer_) {
      DropWriter(true);
    } else {
      DropHelper();
    }
    return std::nullopt;
  }

  // The second process's instance (0: another writer, 1: the new writer)
  // appends the record: its answer, "" when it gave none.
  std::string HelperAppends(Pair* p, int instance, const std::string& tag, uint32_t data) {
    if (Ask(p, helper_, "use " + std::to_string(instance)) != "use") return "";
    return Ask(p, helper_, LineOf(tag, data)).value_or("");
  }

  const Harness& harness_;
  const std::string element_;
  const std::string slot_;
  const std::string log_;
  std::unique_ptr<ShimSocket> socket_;
  std::unique_ptr<StepProcess> writer_;
  std::unique_ptr<StepProcess> helper_;
  pid_t standIn_ = -1;  // a fork writing in the writer's place
  unsigned generation_ = 0;
};

}  // namespace steps

#endif  // ZEB_TESTS_AUDITSVC_STEP_PAIR_H_
