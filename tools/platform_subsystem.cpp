// platform_subsystem: a stand-in for a platform subsystem, the platform's
// process that starts processes on the agent's behalf and watches them. It
// registers in a subsystem entry of the agent's common area, writes its
// reports into the entry's data queue, takes process-start commands out of
// the entry's command slots and starts them. Its processes end with it.
// kUsage and kHelp below give its forms and the script's commands (--help
// prints them).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sysv/zeb_anchor.h"
#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/sysv/zeb_shm.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_time.h"
#include "platform/settings/settings.h"
#include "tools/script_lines.h"

// The foundation's hooks in this program.
SingleUserItem* AllocItem() { return new (std::nothrow) SingleUserItem(); }
unsigned long StartProcessOnSubsystem(const char*, const char*, ZebCommand*) {
  return ZEB_NO_SUBSYSTEM;
}
void zebError(void*, unsigned long retCode, unsigned long, unsigned long reason, unsigned long,
              unsigned long, unsigned long, const char*, const char*, const char*,
              const char* detail) {
  ScriptReply("error retcode=" + std::to_string(retCode) + " reason=" + std::to_string(reason) +
              " detail=" + (detail != nullptr ? detail : ""));
}

namespace {

constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: platform_subsystem < SCRIPT\n"
    "       platform_subsystem --serve NAME ID\n"
    "       platform_subsystem -h | --help | --version\n";

// What --help adds: the forms' meaning and the script's commands.
const char kHelp[] =
    "--serve registers, reports the (re)connect (dated by the registration) and\n"
    "serves until SIGTERM or SIGINT, registering again with the agent that follows\n"
    "an ended one. The script's commands, one per line, each answered by one line\n"
    "(numbers decimal or hexadecimal with 0x):\n"
    "  register NAME ID [DQSIZE]  claim an entry and wait for the agent\n"
    "                             -> \"register RC index=N\"\n"
    "  connected                  DataPMConnected with the time now -> \"connected RC\"\n"
    "  take                       takes the commands in the slots and starts each\n"
    "                             program -> \"take N\"\n"
    "  serve                      from now on takes commands and reports ended\n"
    "                             processes by itself, every 20 ms, and registers\n"
    "                             again when the agent has ended and another runs\n"
    "                             (\"registered again index=N\") -> \"serve\"\n"
    "  reap                       reports the processes that ended -> \"reap N\"\n"
    "  slots                      -> \"slots N\", the commands in the slots\n"
    "  record TYPE LENGTH         a record of LENGTH zero bytes -> \"record RC\"\n"
    "  started OWNER PID          DataPMStarted for a process id -> \"started RC\"\n"
    "  stopped PID                DataPMStopped -> \"stopped RC\"\n"
    "  terminate                  ends the registration -> \"terminate RC\"\n"
    "  sleep MILLISECONDS, echo TEXT..., exit [STATUS]\n"
    "Each program started prints \"process OWNER PID PROGRAM\" (PID -1 when it could\n"
    "not be started, which is reported to the agent with the id -1); each end\n"
    "noticed prints \"ended PID\". Reports of the foundation print as\n"
    "\"error retcode=... detail=...\" lines. The end of the script ends the\n"
    "registration. Settings: ZEB_KEYFILEPREFIX and ZEB_KEYFILEID, as the agent's.\n";
constexpr uint32_t kDefaultQueueSize = 8192;
constexpr auto kServePeriod = std::chrono::milliseconds(20);
constexpr char kVersion[] = "stand-in 1";

// The registration with the agent: the entry, its locks and the writer's
// side of its data queue. One mutex serialises the script and the serving
// thread.
class Registration {
 public:
  ~Registration() { End(); }

  // Claims an entry and waits for the agent to take it over. Returns 0 or
  // a ZebReason.
  uint32_t Register(const std::string& name, const std::string& id, uint32_t dqSize);
  // Writes one record: the data queue's result, or 3 when not registered.
  uint32_t Write(uint32_t type, const void* data, uint32_t length);
  // Takes every command out of the slots (0 when not registered).
  std::vector<ZebCommand> TakeCommands();
  // The commands in the slots, -1 when not registered.
  int Slots();
  // Raises terminate on the agent's Notify and lets the objects go.
  uint32_t End();
  int32_t Index() const { return index_; }
  // True while registered with an agent that still runs: the one named in
  // the area when the registration was made.
  bool AgentServesOn();
  // The time of the registration, as put into the entry.
  const WYDTIMESTAMP& Registered() const { return registered_; }

 private:
  // Runs f on the entry under the anchor lock and the command lock.
  bool WithEntry(const std::function<void(SubsystemEntry&)>& f);

  std::unique_ptr<Anchor> area_;
  std::unique_ptr<Lock> anchorLock_;
  std::unique_ptr<Notify> own_;
  std::unique_ptr<Notify> reader_;
  std::unique_ptr<Lock> queueLock_;
  WYDTIMESTAMP registered_{};
  std::unique_ptr<Lock> commandLock_;
  std::unique_ptr<Shm> segment_;
  std::unique_ptr<DataQueue> queue_;
  int32_t index_ = ZEB_NO_ENTRY;
  ProcInfo agent_{nullptr};
};

uint32_t Registration::Register(const std::string& name, const std::string& id, uint32_t dqSize) {
  if (name.size() >= sizeof SubsystemData::Subsystem ||
      id.size() >= sizeof SubsystemData::SubsystemId)
    return ZEBRC_FAILED_CONFIG;
  area_ = std::make_unique<Anchor>(nullptr);
  if (!area_->Valid()) return ZEBRC_FAILED_ANCHOR_CREATE;
  area_->get_uvo();
  CommonArea* area = area_->uvo();
  // An agent that is ending (its identity cleared) or gone answers nobody.
  ProcInfo agent(&area->agent_proc);
  if (!agent.IsProcessActive()) return ZEBRC_FAILED_TERMINATED;
  anchorLock_ = std::make_unique<Lock>(&area->anchor_lock);
  own_ = std::make_unique<Notify>(KeyNotify, 1);
  Notify agentNotify(&area->new_subsystem);
  unsigned long err = 0;
  if (!anchorLock_->Valid(err) || !own_->Valid(err) || !agentNotify.Valid(err))
    return ZEBRC_FAILED_LOCK_CREATE;
  for (;;) {
    if (anchorLock_->lock() != LockTaken) return ZEBRC_FAILED_LOCK;
    uint32_t claimed = area_->ClaimEntry(SubsystemTable, &index_);
    if (claimed == ZEBRC_FAILED_NOROOM) {
      // Asks the agent for more entries and waits for its answer.
      Notify room(KeyNotify, 1);
      area->SubsystemsPending = 1;
      room.make_ref(&area->subsystem_room);
      const uint32_t maxWait = area->max_wait;
      anchorLock_->unlock();
      if (agentNotify.raise() != Raised || room.timed_wait(maxWait) != Notified)
        return ZEBRC_FAILED_NOROOMSUBSYSTEM;
      continue;
    }
    if (claimed != 0 || !area_->get_subsystem_entry(static_cast<unsigned long>(index_), 0)) {
      anchorLock_->unlock();
      return ZEBRC_FAILED_SHM_READ;
    }
    break;
  }
  agent_ = area->agent_proc;
  SubsystemEntry* entry = area_->subsystem_entry();
  memset(&entry->subsystem_data, 0, sizeof entry->subsystem_data);
  snprintf(entry->subsystem_data.Version, sizeof entry->subsystem_data.Version, "%s", kVersion);
  snprintf(entry->subsystem_data.Subsystem, sizeof entry->subsystem_data.Subsystem, "%s",
           name.c_str());
  snprintf(entry->subsystem_data.SubsystemId, sizeof entry->subsystem_data.SubsystemId, "%s",
           id.c_str());
  entry->DqSize = dqSize;
  GetTime(&entry->registered);
  registered_ = entry->registered;
  own_->make_ref(&entry->dq_events[1]);
  entry->flags |= NewSubsystem;
  area_->put_subsystem_entry(static_cast<unsigned long>(index_));
  const uint32_t maxWait = area->max_wait;
  anchorLock_->unlock();
  if (agentNotify.raise() != Raised) return ZEBRC_FAILED_RAISE;
  if (own_->timed_wait(maxWait) != Notified) return ZEBRC_FAILED_WAIT;

  if (anchorLock_->lock() != LockTaken) return ZEBRC_FAILED_LOCK;
  uint32_t result = 0;
  if (!area_->get_subsystem_entry(static_cast<unsigned long>(index_), 1)) {
    result = ZEBRC_FAILED_SHM_READ;
  } else {
    entry = area_->subsystem_entry();
    // Opening the agent's Notify arms it: this process's end, however it
    // comes, raises terminate for the agent's router.
    reader_ = std::make_unique<Notify>(&entry->dq_events[0]);
    queueLock_ = std::make_unique<Lock>(&entry->dq_lock);
    commandLock_ = std::make_unique<Lock>(&entry->command_lock);
    segment_ = std::make_unique<Shm>(&entry->dq_shm_info);
    if (!reader_->Valid(err) || !queueLock_->Valid(err) || !commandLock_->Valid(err) ||
        !segment_->Valid(err)) {
      result = ZEBRC_FAILED_EVENT_CREATE;
    } else {
      queue_ = std::make_unique<DataQueue>(nullptr, segment_.get(), 0, nullptr, nullptr,
                                           reader_.get(), own_.get(), queueLock_.get(), 0, maxWait);
      if (!queue_->Valid()) result = ZEBRC_FAILED_DQ_CREATE;
    }
  }
  anchorLock_->unlock();
  return result;
}

bool Registration::AgentServesOn() {
  if (queue_ == nullptr) return false;
  // A copy: the liveness test may change the record it runs on.
  ProcInfo agent(&area_->uvo()->agent_proc);
  return agent_.IsIdSame(&agent) && agent.IsProcessActive();
}

uint32_t Registration::Write(uint32_t type, const void* data, uint32_t length) {
  if (queue_ == nullptr) return ZEBRC_FAILED_TERMINATED;
  return static_cast<uint32_t>(queue_->write(nullptr, type, data, length));
}

bool Registration::WithEntry(const std::function<void(SubsystemEntry&)>& f) {
  if (commandLock_ == nullptr || anchorLock_->lock() != LockTaken) return false;
  bool done = false;
  if (commandLock_->lock() == LockTaken) {
    if (area_->get_subsystem_entry(static_cast<unsigned long>(index_), 0)) {
      f(*area_->subsystem_entry());
      area_->put_subsystem_entry(static_cast<unsigned long>(index_));
      done = true;
    }
    commandLock_->unlock();
  }
  anchorLock_->unlock();
  return done;
}

std::vector<ZebCommand> Registration::TakeCommands() {
  std::vector<ZebCommand> commands;
  WithEntry([&commands](SubsystemEntry& entry) {
    const uint32_t count =
        entry.NumCommands < ZEB_COMMAND_SLOTS ? entry.NumCommands : ZEB_COMMAND_SLOTS;
    commands.assign(entry.commands, entry.commands + count);
    entry.NumCommands = 0;
  });
  return commands;
}

int Registration::Slots() {
  int slots = -1;
  WithEntry([&slots](SubsystemEntry& entry) { slots = static_cast<int>(entry.NumCommands); });
  return slots;
}

uint32_t Registration::End() {
  if (queue_ == nullptr) return ZEBRC_FAILED_TERMINATED;
  uint32_t result = queue_->raiseTerminate() == Raised ? 0u : uint32_t{ZEBRC_FAILED_RAISE};
  queue_.reset();
  segment_.reset();
  commandLock_.reset();
  queueLock_.reset();
  reader_.reset();
  own_.reset();
  anchorLock_.reset();
  area_.reset();
  return result;
}

// A program started for a command; its process ends when this one does.
// The pid, or -1 when the program could not be started: the child tells an
// exec that failed through a pipe that a successful exec closes, and is
// reaped here.
pid_t Launch(const ZebCommand& command) {
  char name[sizeof command.Name + 1] = {};
  char text[sizeof command.Parameters + 1] = {};
  memcpy(name, command.Name, strnlen(command.Name, sizeof command.Name));
  memcpy(text, command.Parameters, strnlen(command.Parameters, sizeof command.Parameters));
  char* argv[ZEB_MAX_ARGUMENTS + 2];
  ConstructArgs(text, name, argv, ZEB_MAX_ARGUMENTS + 2);
  int failure[2];
  if (pipe2(failure, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(failure[0]);
    close(failure[1]);
    return -1;
  }
  if (pid != 0) {
    close(failure[1]);
    return AwaitExec(failure[0], pid) == 0 ? pid : -1;
  }
  // The child: only async-signal-safe calls until the exec. It keeps
  // standard error and the failure pipe only, so that it holds no pipe of
  // this process open once it runs its program.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int error = ESRCH;
  if (getppid() == parent) {
    const int nothing = open("/dev/null", O_RDWR);
    if (nothing >= 0) {
      dup2(nothing, STDIN_FILENO);
      dup2(nothing, STDOUT_FILENO);
    }
    // Every descriptor but the failure pipe goes now; that one goes with
    // the exec.
    const auto report = static_cast<unsigned>(failure[1]);
    if (report > 3) close_range(3, report - 1, 0);
    close_range(report + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    execv(name, argv);
    error = errno;
  }
  if (write(failure[1], &error, sizeof error) < 0) _exit(127);
  _exit(127);
}

struct Subsystem {
  std::mutex mutex;
  Registration registration;
  // The names of the last registration, under which a serving subsystem
  // registers again with the agent that follows an ended one.
  std::string name;
  std::string id;
  // When the subsystem first connected: the processes it started since
  // still run when it registers with another agent.
  WYDTIMESTAMP connected{};
  std::map<pid_t, ZebId> running;  // the processes started and not yet ended
  std::atomic<bool> serving{false};
  std::thread server;
};

Subsystem subsystem;

// The identity of process pid: with its start while it runs (the process
// connects with that identity), else the pid alone.
ZebId IdOf(pid_t pid) {
  ProcessIdentity process{static_cast<int32_t>(pid), 0, 0};
  IdentityOf(pid, &process);
  return UnixId(process);
}

// Starts the commands in the slots; the caller holds the mutex.
size_t TakeAndStart() {
  std::vector<ZebCommand> commands = subsystem.registration.TakeCommands();
  for (const ZebCommand& command : commands) {
    const pid_t pid = Launch(command);
    // A start that failed is answered with the process id -1.
    ZebHandle handle{command.owner, IdOf(pid > 0 ? pid : -1)};
    subsystem.registration.Write(DataPMStarted, &handle, sizeof handle);
    if (pid > 0) subsystem.running[pid] = handle.id;
    ScriptReply("process " + std::to_string(command.owner) + " " +
                std::to_string(pid > 0 ? pid : -1) + " " +
                std::string(command.Name, strnlen(command.Name, sizeof command.Name)));
  }
  return commands.size();
}

// Reports the started processes that ended; the caller holds the mutex.
size_t ReapAndReport() {
  size_t ended = 0;
  for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) {
    auto found = subsystem.running.find(pid);
    if (found == subsystem.running.end()) continue;
    subsystem.registration.Write(DataPMStopped, &found->second, sizeof found->second);
    subsystem.running.erase(found);
    ScriptReply("ended " + std::to_string(pid));
    ++ended;
  }
  return ended;
}

uint32_t SendConnected(const WYDTIMESTAMP& time) {
  return subsystem.registration.Write(DataPMConnected, &time, sizeof time);
}

// Registers under name and id and reports the connect, dated by the first
// registration: the agent may start a process through this subsystem before
// the record arrives, and that process is no stale one of an earlier
// connection; nor are the processes that it started for an earlier agent,
// when it registers with the next one (again). The caller holds the mutex.
uint32_t RegisterAndConnect(const std::string& name, const std::string& id, uint32_t dqSize,
                            bool again) {
  subsystem.name = name;
  subsystem.id = id;
  const uint32_t rc = subsystem.registration.Register(name, id, dqSize);
  if (rc != 0) return rc;
  if (!again) subsystem.connected = subsystem.registration.Registered();
  SendConnected(subsystem.connected);
  return 0;
}

// When the agent of the registration has ended, its registration goes; a
// new agent is registered with as soon as one runs. The caller holds the
// mutex.
void FollowAgent() {
  if (subsystem.name.empty() || subsystem.registration.AgentServesOn()) return;
  subsystem.registration.End();
  if (RegisterAndConnect(subsystem.name, subsystem.id, kDefaultQueueSize, true) == 0)
    ScriptReply("registered again index=" + std::to_string(subsystem.registration.Index()));
  else
    subsystem.registration.End();
}

// A started process ends when the thread that started it does: the
// script's thread or this one, which both end with the subsystem.
void Serve() {
  while (subsystem.serving) {
    {
      std::lock_guard<std::mutex> hold(subsystem.mutex);
      FollowAgent();
      TakeAndStart();
      ReapAndReport();
    }
    std::this_thread::sleep_for(kServePeriod);
  }
}

void StopServing() {
  subsystem.serving = false;
  if (subsystem.server.joinable()) subsystem.server.join();
}

void Register(const ScriptWords& words) {
  ScriptNeedWords(words, 3);
  const uint32_t size = words.size() > 3 ? ScriptNumber(words[3]) : kDefaultQueueSize;
  std::lock_guard<std::mutex> hold(subsystem.mutex);
  subsystem.name = words[1];
  subsystem.id = words[2];
  const uint32_t rc = subsystem.registration.Register(words[1], words[2], size);
  if (rc == 0) subsystem.connected = subsystem.registration.Registered();
  ScriptReply("register " + std::to_string(rc) +
              " index=" + std::to_string(subsystem.registration.Index()));
}

void Connected(const ScriptWords&) {
  std::lock_guard<std::mutex> hold(subsystem.mutex);
  WYDTIMESTAMP now;
  GetTime(&now);
  ScriptReply("connected " + std::to_string(SendConnected(now)));
}

void Take(const ScriptWords&) {
  std::lock_guard<std::mutex> hold(subsystem.mutex);
  ScriptReply("take " + std::to_string(TakeAndStart()));
}

void ServeCommand(const ScriptWords&) {
  if (!subsystem.serving.exchange(true)) subsystem.server = std::thread(Serve);
  ScriptReply("serve");
}

void Reap(const ScriptWords&) {
  std::lock_guard<std::mutex> hold(subsystem.mutex);
  ScriptReply("reap " + std::to_string(ReapAndReport()));
}

void Slots(const ScriptWords&) {
  std::lock_guard<std::mutex> hold(subsystem.mutex);
  ScriptReply("slots " + std::to_string(subsystem.registration.Slots()));
}

void Record(const ScriptWords& words) {
  ScriptNeedWords(words, 3);
  std::vector<char> data(ScriptNumber(words[2]), 0);
  std::lock_guard<std::mutex> hold(subsystem.mutex);
  const uint32_t rc = subsystem.registration.Write(ScriptNumber(words[1]), data.data(),
                                                   static_cast<uint32_t>(data.size()));
  ScriptReply("record " + std::to_string(rc));
}

void Started(const ScriptWords& words) {
  ScriptNeedWords(words, 3);
  ZebHandle handle{ScriptNumber(words[1]), IdOf(static_cast<pid_t>(ScriptNumber(words[2])))};
  std::lock_guard<std::mutex> hold(subsystem.mutex);
  ScriptReply("started " +
              std::to_string(subsystem.registration.Write(DataPMStarted, &handle, sizeof handle)));
}

void Stopped(const ScriptWords& words) {
  ScriptNeedWords(words, 2);
  ZebId id = IdOf(static_cast<pid_t>(ScriptNumber(words[1])));
  std::lock_guard<std::mutex> hold(subsystem.mutex);
  ScriptReply("stopped " +
              std::to_string(subsystem.registration.Write(DataPMStopped, &id, sizeof id)));
}

uint32_t EndSubsystem() {
  StopServing();
  std::lock_guard<std::mutex> hold(subsystem.mutex);
  subsystem.name.clear();
  return subsystem.registration.End();
}

void Terminate(const ScriptWords&) { ScriptReply("terminate " + std::to_string(EndSubsystem())); }

const ScriptCommand kCommands[] = {
    {"register", Register},   {"connected", Connected}, {"take", Take},
    {"serve", ServeCommand},  {"reap", Reap},           {"slots", Slots},
    {"record", Record},       {"started", Started},     {"stopped", Stopped},
    {"terminate", Terminate}, {"sleep", ScriptSleep},   {"echo", ScriptEcho},
    {"exit", ScriptExit},
};

// --serve: registers, reports the connect and serves until a stop signal.
int ServeUntilStopped(const char* name, const char* id) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  {
    std::lock_guard<std::mutex> hold(subsystem.mutex);
    const uint32_t rc = RegisterAndConnect(name, id, kDefaultQueueSize, false);
    ScriptReply("register " + std::to_string(rc) +
                " index=" + std::to_string(subsystem.registration.Index()));
    if (rc != 0) return 1;
  }
  ServeCommand({"serve"});
  int signal = 0;
  sigwait(&stop, &signal);
  EndSubsystem();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, "platform_subsystem", kUsage, kHelp) == 0) return 0;
  const bool serve = argc == 4 && strcmp(argv[1], "--serve") == 0;
  if (argc != 1 && !serve) {
    const std::string problem = strcmp(argv[1], "--serve") == 0 ? "--serve takes NAME ID"
                                : argv[1][0] == '-'            ? std::string("unknown option ") + argv[1]
                                                               : std::string("unknown argument ") + argv[1];
    fprintf(stderr, "platform_subsystem: %s\n%s(--help lists the script's commands)\n",
            problem.c_str(), kUsage);
    return kExitUsage;
  }
  TellRefusedSettings(kByPlatformSubsystem);
  // A refused key-file prefix, told above, names no agent's objects.
  if (PlatformInitialize("platform_subsystem", 1) != 0) return kExitUsage;
  if (serve) return ServeUntilStopped(argv[2], argv[3]);
  int result = RunScript("platform_subsystem", kCommands, std::size(kCommands));
  EndSubsystem();
  return result;
}
