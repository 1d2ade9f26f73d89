// The marks that say that the agent's objects are its own, against another
// process of the agent's group that writes into them: a word of a
// segment's mark or a semaphore of a set's mark changed, the agent puts its
// copy back at its next pass or activity pass and counts the repair, and
// registrations, commands and the single-instance lock go on; a process
// that opens an object through its key file knows it by that file
// meanwhile. An idle agent reads no mark at its looks in between. An agent
// killed with changed marks leaves objects that the next start removes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/startup/zeb_startup.h"
#include "foundation/sysv/zeb_common_area.h"
#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/sysv/zeb_shm.h"
#include "tests/support/strace.h"
#include "tests/zebapipe/agent_area.h"
#include "tests/zebapipe/zebapipe_sandbox.h"

namespace {

// One word of an object's mark: a 4-byte word of a segment's mark, or a
// semaphore of a set's mark.
class MarkWord {
 public:
  MarkWord(bool segment, int id, unsigned word) : segment_(segment), id_(id), word_(word) {}

  // The word's value now; -1 when the object cannot be read.
  int64_t Value() const {
    if (!segment_) return semctl(id_, Working() + static_cast<int>(word_), GETVAL);
    struct shmid_ds ds;
    if (shmctl(id_, IPC_STAT, &ds) != 0) return -1;
    void* segment = shmat(id_, nullptr, SHM_RDONLY);
    if (segment == reinterpret_cast<void*>(-1)) return -1;
    uint32_t value;
    memcpy(&value, At(segment, ds.shm_segsz), sizeof value);
    shmdt(segment);
    return value;
  }

  // A store into the word, as another process of the agent's group can
  // make: a semaphore set to 0 (to 1 when it is 0), a segment's word to its
  // complement.
  bool Change() const {
    if (!segment_) {
      const int semaphore = Working() + static_cast<int>(word_);
      const int value = semctl(id_, semaphore, GETVAL);
      return value >= 0 && semctl(id_, semaphore, SETVAL, value == 0 ? 1 : 0) == 0;
    }
    struct shmid_ds ds;
    if (shmctl(id_, IPC_STAT, &ds) != 0) return false;
    void* segment = shmat(id_, nullptr, 0);
    if (segment == reinterpret_cast<void*>(-1)) return false;
    uint32_t value;
    memcpy(&value, At(segment, ds.shm_segsz), sizeof value);
    value = ~value;
    memcpy(At(segment, ds.shm_segsz), &value, sizeof value);
    shmdt(segment);
    return true;
  }

  // The object is gone.
  bool Gone() const {
    struct shmid_ds segment;
    struct semid_ds set;
    return segment_ ? shmctl(id_, IPC_STAT, &segment) != 0 : semctl(id_, 0, IPC_STAT, &set) != 0;
  }

 private:
  // A set's working semaphores, before its mark.
  int Working() const {
    struct semid_ds ds;
    return semctl(id_, 0, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.sem_nsems) -
                                                    ZEB_SET_MARK_SEMAPHORES
                                              : 0;
  }
  char* At(void* segment, size_t bytes) const {
    return static_cast<char*>(segment) + bytes - sizeof(SegmentMark) + 4 * word_;
  }

  bool segment_;
  int id_;
  unsigned word_;
};

// The objects whose marks the tests change.
enum class Object { kArea, kTable, kAnchorLock, kAlive, kArgs, kQueueSegment, kQueueLock };

// The mark's word of the running agent's object.
MarkWord WordOf(const ZebapipeSandbox& sandbox, Object object, unsigned word) {
  CommonArea* area = AttachArea(sandbox);
  if (area == nullptr) return MarkWord(true, -1, word);
  ApplicationEntry* table = AttachTable(area);
  const ApplicationEntry* active =
      table != nullptr && area->active_index >= 0 ? &table[area->active_index] : nullptr;
  MarkWord mark(true, -1, word);
  switch (object) {
    case Object::kArea:
      mark = MarkWord(true, shmget(AgentKey(sandbox, ".shm"), 0, 0), word);
      break;
    case Object::kTable:
      mark = MarkWord(true, shmget(area->entry_shm_info.key.key, 0, 0), word);
      break;
    case Object::kAnchorLock:
      mark = MarkWord(false, semget(area->anchor_lock.key.key, 0, 0), word);
      break;
    case Object::kAlive:
      mark = MarkWord(false, semget(AgentKey(sandbox, ".sem.alive"), 0, 0), word);
      break;
    case Object::kArgs:
      mark = MarkWord(false, semget(AgentKey(sandbox, ".sem.args"), 0, 0), word);
      break;
    case Object::kQueueSegment:
      if (active != nullptr) mark = MarkWord(true, shmget(active->dq_shm_info.key.key, 0, 0), word);
      break;
    case Object::kQueueLock:
      if (active != nullptr) mark = MarkWord(false, semget(active->dq_lock.key.key, 0, 0), word);
      break;
  }
  if (table != nullptr) shmdt(table);
  shmdt(area);
  return mark;
}

// A word of a mark of one of the running agent's objects changed, one at a
// time: the agent puts it back at its next activity pass (a minute; here,
// with the framework's periods 60 times shorter, a second) and counts the
// repair in its log. A process that opens the object through its key file (a
// registering process the area, a forwarder the command notify, a second
// agent the single-instance lock) knows it meanwhile by that file, as
// another process of the group may change the mark again at any moment;
// once it is back, a process registers, a command reaches the agent and a
// second agent is refused, whatever the word was.
TEST(Marks, AChangedMarkIsPutBackAndTheAgentsObjectsServeOn) {
  enum class Use { kRegister, kCommand, kSecondAgent };
  struct Case {
    const char* what;
    Object object;
    unsigned word;
    Use use;
    const char* logged;  // the repair's line in the log
  };
  const Case cases[] = {
      {"area's mark word", Object::kArea, 0, Use::kRegister, "the mark of the area restored"},
      {"area's byte count", Object::kArea, 1, Use::kRegister, "the mark of the area restored"},
      {"area maker's pid", Object::kArea, 2, Use::kRegister, "the mark of the area restored"},
      {"area maker's start", Object::kArea, 3, Use::kRegister, "the mark of the area restored"},
      {"area's key file", Object::kArea, 7, Use::kRegister, "the mark of the area restored"},
      {"table's mark word", Object::kTable, 0, Use::kRegister, "the mark of a segment restored"},
      {"table maker's pid", Object::kTable, 2, Use::kRegister, "the mark of a segment restored"},
      {"anchor lock's kind", Object::kAnchorLock, 0, Use::kRegister,
       "the mark of a lock's set restored"},
      {"anchor lock maker's pid", Object::kAnchorLock, 1, Use::kRegister,
       "the mark of a lock's set restored"},
      {"command notify's kind", Object::kArgs, 0, Use::kCommand,
       "the mark of the forwarded-command notify's set restored"},
      {"single-instance lock's kind", Object::kAlive, 0, Use::kSecondAgent,
       "the mark of the single-instance lock's set restored"},
  };
  ZebapipeSandbox sandbox;
  sandbox.Set("JOL_TIME_SCALE", "60");
  const pid_t agent = StartTracedAgent(sandbox);
  ASSERT_GT(agent, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MarkWord mark = WordOf(sandbox, c.object, c.word);
    const int64_t made = mark.Value();
    ASSERT_GE(made, 0);
    // The single-instance lock is looked at while the agent, stopped,
    // cannot put the mark back.
    if (c.use == Use::kSecondAgent) kill(agent, SIGSTOP);
    ASSERT_TRUE(mark.Change());
    if (c.use == Use::kSecondAgent) {
      std::string said;
      EXPECT_EQ(sandbox.Run(ZEBAPIPE_PATH, {}, &said), ZEB_EXIT_ALREADY_RUNNING) << said;
      kill(agent, SIGCONT);
    } else if (c.use == Use::kCommand) {
      EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
    }
    EXPECT_TRUE(ZebapipeSandbox::WaitFor([&] { return mark.Value() == made; }))
        << "the mark's word is " << mark.Value() << ", made " << made;
    EXPECT_TRUE(sandbox.WaitForLog(c.logged)) << sandbox.FrameworkLog();
    switch (c.use) {
      case Use::kRegister: {
        PlatformProcess* platform = StartRegistered(sandbox, agent, "QUOTES");
        ASSERT_NE(platform, nullptr);
        EndProcess(platform);
        break;
      }
      case Use::kCommand:
        EXPECT_EQ(sandbox.Forward({"SNAPSHOT"}), 0);
        break;
      case Use::kSecondAgent:
        EXPECT_EQ(sandbox.Run(ZEBAPIPE_PATH, {}), ZEB_EXIT_ALREADY_RUNNING);
        break;
    }
  }
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  sandbox.NoteObjects();
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// An idle agent with a registered process looks at the area's words once a
// second, and reads its sets' marks only after a pass or at its activity
// pass (a minute apart): over eight looks, run under strace, it reads no
// set's semaphores more than twice (a pass that the registration left, an
// activity pass), where reading them at every look would cost a call per
// set and look.
TEST(Marks, AnIdleAgentReadsNoSetAtEveryLook) {
  if (!StraceTraces()) GTEST_SKIP() << "strace cannot trace here";
  ZebapipeSandbox sandbox;
  sandbox.Set("JOL_TIME_SCALE", "1");
  sandbox.Set("FEP_TRACE", kRouterTrace);
  // The leak checker cannot run under a tracer.
  const char* asan = getenv("ASAN_OPTIONS");
  sandbox.Set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
  const std::string trace = sandbox.folder() / "semaphores.trace";
  const pid_t agent = sandbox.Start(kStrace, {"-f", "-qq", "-o", trace, "-e",
                                              "trace=semctl,semtimedop", ZEBAPIPE_PATH});
  ASSERT_TRUE(sandbox.WaitUntilServing(agent)) << sandbox.FrameworkLog();
  PlatformProcess* platform = StartRegistered(sandbox, agent, "QUOTES");
  ASSERT_NE(platform, nullptr);
  const size_t from = ReadFile(trace).size();
  // A look that finds no registration is a timed wait that runs out (other
  // threads' tries without waiting run out too).
  const auto idle = [&] { return ReadFile(trace).substr(from); };
  const auto looks = [&] {
    std::istringstream lines(idle());
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      count += line.find("semtimedop") != std::string::npos &&
               line.find("IPC_NOWAIT") == std::string::npos &&
               line.find("= -1 EAGAIN") != std::string::npos;
    return count;
  };
  constexpr int kLooks = 8;
  ASSERT_TRUE(ZebapipeSandbox::WaitFor([&] { return looks() >= kLooks; })) << idle();
  std::map<std::string, int> reads;  // GETALLs by set
  std::istringstream lines(idle());
  for (std::string line; std::getline(lines, line);) {
    const size_t call = line.find("semctl(");
    if (call == std::string::npos || line.find("GETALL") == std::string::npos) continue;
    ++reads[line.substr(call + 7, line.find(',', call) - call - 7)];
  }
  for (const auto& [set, count] : reads) EXPECT_LE(count, 2) << "set " << set << " in\n" << idle();
  EndProcess(platform);
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(agent), 0) << sandbox.Output(agent);
  sandbox.NoteObjects();
  EXPECT_EQ(sandbox.Leftovers(), "");
}

// The agent stopped (so that it puts no mark back), a word of the mark of
// each of its objects changed, then the agent killed outright, and the
// registered process too: the next agent's start knows the objects by
// their key files, which name their maker, and removes them all; that
// agent serves, and leaves nothing at its end.
TEST(Marks, AKilledAgentsObjectsWithChangedMarksGoAtTheNextStart) {
  struct Case {
    const char* what;
    Object object;
    unsigned word;
  };
  const Case cases[] = {
      {"area's mark word", Object::kArea, 0},
      {"table maker's pid", Object::kTable, 2},
      {"queue segment's key file", Object::kQueueSegment, 7},
      {"anchor lock's kind", Object::kAnchorLock, 0},
      {"queue lock's kind", Object::kQueueLock, 0},
      {"single-instance lock's kind", Object::kAlive, 0},
      {"command notify maker's start", Object::kArgs, 3},
  };
  ZebapipeSandbox sandbox;
  const pid_t agent = StartTracedAgent(sandbox);
  ASSERT_GT(agent, 0);
  PlatformProcess* platform = StartRegistered(sandbox, agent, "QUOTES");
  ASSERT_NE(platform, nullptr);
  sandbox.NoteObjects();
  std::vector<MarkWord> changed;
  for (const Case& c : cases) changed.push_back(WordOf(sandbox, c.object, c.word));
  ASSERT_EQ(kill(agent, SIGSTOP), 0);
  for (size_t i = 0; i < changed.size(); ++i)
    ASSERT_TRUE(changed[i].Change()) << cases[i].what;
  ASSERT_EQ(kill(agent, SIGKILL), 0);
  EXPECT_EQ(sandbox.Wait(agent), 128 + SIGKILL);
  platform->Kill();
  EXPECT_EQ(platform->Wait(), 128 + SIGKILL);

  const pid_t next = sandbox.StartServingAgent();
  ASSERT_GT(next, 0) << sandbox.FrameworkLog();
  for (size_t i = 0; i < changed.size(); ++i)
    EXPECT_TRUE(changed[i].Gone()) << cases[i].what << " left";
  EXPECT_EQ(sandbox.Forward({"SHUTDOWN"}), 0);
  EXPECT_EQ(sandbox.Wait(next), 0) << sandbox.Output(next);
  sandbox.NoteObjects();
  EXPECT_EQ(sandbox.Leftovers(), "");
}

}  // namespace
