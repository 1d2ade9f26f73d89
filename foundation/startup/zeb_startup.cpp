// The role decision, the single-instance lock and the forwarding of a
// command line to the running agent.
#include "foundation/startup/zeb_startup.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/startup/zeb_agent.h"
#include "foundation/startup/zeb_flock_wait.h"
#include "foundation/startup/zeb_forward.h"
#include "foundation/sysv/zeb_key.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/base/zeb_file_owner.h"
#include "foundation/base/zeb_log.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_own_file.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/process/zeb_identity.h"
#include "foundation/base/zeb_reason.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/agent_processes.h"
#include "platform/jol/control_protocol.h"
#include "platform/jol/stopped_process.h"
#include "platform/jol/uvo_log.h"
#include "platform/settings/home_folder.h"
#include "platform/settings/settings.h"
#include "zeb_version.h"

ZEB_TRACE_UNIT("ZEB.startup")

namespace {

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  return base;
}

int Report(const char* program, const std::string& text, int exitValue) {
  fprintf(stderr, "%s: %s\n", program, text.c_str());
  return exitValue;
}

std::string WithErrno(const char* text, unsigned long error) {
  return std::string(text) + std::to_string(error) + " (" + strerror(static_cast<int>(error)) +
         ")";
}

// The path of the key file of a fixed kind (".sem.alive", ".sem.args").
std::string FixedKeyFile(const char* kind) {
  return std::string(ZEB_KEY_DIRECTORY) + "/" + KeyFilePrefix + kind;
}

// The running process that the key file of a fixed kind names (its pid and
// start, compared exactly: a pid that another process took since names no
// agent); an identity of pid 0 when none runs.
ProcessIdentity RunningNamedBy(const char* kind) {
  ProcessIdentity named;
  int fd = open(FixedKeyFile(kind).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  const bool read = ReadIdentity(fd, &named);
  close(fd);
  return read && IdentityRuns(named) ? named : ProcessIdentity{};
}

// Why no agent can take a forwarded command: "" when the running agent's
// args key file is there, usable by this user (its own user and root may
// forward), and names a process that runs; *agentUser and *agent are then
// the agent's user and process.
std::string WhyNoAgent(uid_t* agentUser, ProcessIdentity* agent) {
  const std::string path = FixedKeyFile(".sem.args");
  const std::string none = "no running agent to take the command";
  struct stat file;
  if (lstat(path.c_str(), &file) != 0)
    return none + (errno == ENOENT ? " (no " + path + ")" : ": " + path + ": " + strerror(errno));
  if (!S_ISREG(file.st_mode)) return none + ": " + path + " is not a regular file";
  if (file.st_uid != geteuid() && geteuid() != 0)
    return "the running agent's " + path + " belongs to user " + ZebUserName(file.st_uid) +
           ": only that user or root may forward commands to it";
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return none + ": " + path + ": " + strerror(errno);
  ProcessIdentity named;
  const bool read = ReadIdentity(fd, &named);
  close(fd);
  if (!read || !IdentityRuns(named)) return none + " (the process named by " + path + " has ended)";
  *agentUser = file.st_uid;
  *agent = named;
  return "";
}

// The process id of an agent of the program that is starting with this
// process's key files (the same ZEB_KEYFILEPREFIX and ZEB_KEYFILEID), or 0.
pid_t StartingAgent(const std::string& program) {
  for (const jol::ProcessView& process :
       jol::AgentProcesses([&](const std::string& name) { return name == program; }))
    if (process.SharesSetting("ZEB_KEYFILEPREFIX") && process.SharesSetting("ZEB_KEYFILEID"))
      return process.pid;
  return 0;
}

// As WhyNoAgent, once an agent of the program that is starting can take
// commands (its args notify is there), waiting up to jol::kAgentStartWait for
// it; one that is stopped or held by a debugger then is named with what
// holds it. Without an agent that is starting it answers at once.
std::string WhyNoAgentOnceStarted(const char* program, uid_t* agentUser,
                                  ProcessIdentity* agent) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + jol::kAgentStartWait;
  for (;;) {
    std::string why = WhyNoAgent(agentUser, agent);
    unsigned long error = 0;
    if (why.empty() && Notify(KeyArgsRef, 1).Valid(error)) return why;
    const pid_t starting = StartingAgent(program);
    if (starting == 0) return why;
    if (Clock::now() >= deadline) {
      const jol::ProcessLook look = jol::LookAtProcess(starting);
      const std::string took =
          "took no commands within " + std::to_string(jol::kAgentStartWait.count()) + " s";
      return (why.empty() ? "the running agent cannot take commands yet" : why) +
             "; the agent that is starting (process " + std::to_string(starting) + ") " +
             (look.Stopped() ? jol::StoppedText(look) + " and " + took + ": " +
                                   jol::ContinueAdvice(look) + ", then give the command again"
                             : took);
    }
    std::this_thread::sleep_for(jol::kAgentStartPoll);
  }
}

// Where a running agent reads forwarded commands, as its own settings place
// the file: under the BRUMEL_VESK_HOME of the environment it was started
// with, or in its working folder.
struct AgentCommandPlace {
  std::string home;   // its home folder
  std::string file;   // the file's path, for the user
  std::string probe;  // a path of the file's folder that reaches it whatever this folder is
  std::string fix;    // what the user does to reach it
};

// The place of the agent pid from /proc; false when /proc does not show it.
bool FindAgentCommandPlace(pid_t pid, AgentCommandPlace* place) {
  jol::ProcessView agent;
  if (!jol::ReadProcess(pid, &agent)) return false;
  const std::string process = "/proc/" + std::to_string(pid);
  const std::string& cwd = agent.folder;
  const std::optional<std::string> home = agent.Setting("BRUMEL_VESK_HOME");
  if (!home) {
    place->home = cwd;
    place->file = cwd + "/" + ZEB_ARGS_FILE;
    place->probe = process + "/cwd";
    place->fix = "give the command in " + cwd + " with BRUMEL_VESK_HOME unset, as the agent runs";
    return true;
  }
  const bool absolute = (*home)[0] == '/';
  const std::string shown = absolute ? *home : cwd + "/" + *home;
  place->home = shown;
  place->file = HomeFolder(shown.c_str(), HomeFolderKind::kBin) + "/" + ZEB_ARGS_FILE;
  place->probe = HomeFolder((absolute ? *home : process + "/cwd/" + *home).c_str(), HomeFolderKind::kBin);
  place->fix = "give the command with BRUMEL_VESK_HOME=" + shown + ", as the agent runs";
  return true;
}

// What is true of an agent whose command folder is gone (its home removed
// while it runs): no command reaches it, and how to stop it; "" while the
// folder is there.
std::string CommandFolderGone(pid_t pid, const AgentCommandPlace& place) {
  struct stat folder;
  if (stat(place.probe.c_str(), &folder) == 0 || (errno != ENOENT && errno != ENOTDIR)) return "";
  const std::string number = std::to_string(pid);
  return "its command folder is gone (removed while it runs): no command reaches it; end it with "
         "kill -TERM " + number + ", which stops it as SHUTDOWN does";
}

// Serialises the start decisions and the ends of the agents of one key-file
// prefix, so that two agents starting at once never both run and the key
// file of a running agent is never removed or rewritten by another: an
// exclusive lock on the single-instance key file, made empty when missing.
// Without a usable key file nothing is locked; the Lock then fails itself.
// A start or an end holds it for a few system calls; one stopped meanwhile
// (a signal, a debugger) would hold up every later start and end of the
// prefix, so the wait gives up on a holder that stays stopped
// jol::kStoppedGiveUp, and on any holder after jol::kAgentStartWait.
// GaveUp() then says who holds it and what to do, ending with what the
// constructor's then says (nothing when it is empty).
class StartLock {
 public:
  explicit StartLock(const char* then) : path_(FixedKeyFile(".sem.alive")), then_(then) {
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts && Attempt(); ++attempt) {
    }
  }
  // An empty file that this start made and no Lock took over goes.
  ~StartLock() {
    struct stat held;
    if (fd_ >= 0 && created_ && fstat(fd_, &held) == 0 && held.st_size == 0 && Names(held))
      unlink(path_.c_str());
    Release();
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

  // Why the wait gave up on another holder, what holds the lock and what to
  // do; "" when it did not.
  const std::string& GaveUp() const { return gaveUp_; }

 private:
  // Locks the file that the path names. True when it must be tried again:
  // the file went away while this process waited for it.
  bool Attempt() {
    created_ = true;
    fd_ = open(path_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               ZEB_IPC_MODE);
    if (fd_ < 0 && errno == EEXIST) {
      created_ = false;
      fd_ = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd_ < 0) return errno == ENOENT;
    struct stat held;
    if (fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid()) {
      Release();
      return false;
    }
    // A lock that the system cannot give at all serialises nothing: the
    // Lock decides alone, as without a key file.
    const FlockWait waited = WaitForFlock(fd_, jol::kAgentStartWait);
    if (!waited.Taken() && waited.outcome != FlockWait::Outcome::kFailed) {
      gaveUp_ = waited.GiveUpText(
          waited.Named("another start or end of this agent") + " holds the start lock " + path_,
          then_);
      Release();
      return false;
    }
    if (Names(held)) return false;
    Release();
    return true;
  }

  // True when the path still names the file.
  bool Names(const struct stat& file) const {
    struct stat named;
    return lstat(path_.c_str(), &named) == 0 && named.st_dev == file.st_dev &&
           named.st_ino == file.st_ino;
  }

  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  const std::string path_;
  const std::string then_;
  int fd_ = -1;
  bool created_ = false;
  std::string gaveUp_;
};

// The commands that an agent of the program takes, on one line.
std::string CommandList(const AgentProgramHelp& help) {
  std::string list = "SHUTDOWN, ABEND, TRACE, SNAPSHOT";
  if (!help.commands.empty()) list += "; " + help.commands;
  return list;
}

// Prints the agent's result of the command line: on standard output when it
// is 0, on standard error otherwise, followed by the commands that the agent
// takes when it did not understand the line. Returns the invocation's exit
// value.
int ReportResult(const char* program, const char* command, int result,
                 const AgentProgramHelp& help) {
  const char* name = result >= 0 ? CommandResultName(static_cast<unsigned>(result)) : nullptr;
  const std::string text = std::string(command) + ": result " + std::to_string(result) +
                           (name != nullptr ? std::string(" ") + name : std::string());
  if (result == 0) {
    printf("%s: %s\n", program, text.c_str());
    return 0;
  }
  Report(program, text, ZEB_EXIT_REFUSED);
  for (int misunderstood : help.misunderstood) {
    if (result == misunderstood) {
      fprintf(stderr, "%s: the commands: %s (%s --help says more)\n", program,
              CommandList(help).c_str(), program);
      break;
    }
  }
  return ZEB_EXIT_REFUSED;
}

// A path as a user finds it again from any folder: a relative one is taken
// from the current folder.
std::string FullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* current = getcwd(nullptr, 0);
  std::string full = current != nullptr ? current : ".";
  free(current);
  size_t start = 0;
  while (path.compare(start, 2, "./") == 0) start += 2;
  if (start < path.size() && path.compare(start, std::string::npos, ".") != 0) {
    full += '/';
    full.append(path, start, std::string::npos);
  }
  return full;
}

// The home as a place, after "home ": the folder; for an unset
// BRUMEL_VESK_HOME also that the current folder serves, and with
// commandsToo where forwarded commands then go.
std::string HomePlace(bool commandsToo) {
  const char* home = SettingText("BRUMEL_VESK_HOME");
  if (home != nullptr) return FullPath(home);
  if (!commandsToo) return FullPath(".") + " (BRUMEL_VESK_HOME is not set: the current folder)";
  return FullPath(".") + " (BRUMEL_VESK_HOME is not set: commands are forwarded through " +
         FullPath(CreatePath(ZEB_ARGS_FILE)) + ", from this folder with BRUMEL_VESK_HOME unset)";
}

// The framework log's folder.
std::string LogFolder() {
  const std::string log = QNUVO_log_file();
  const std::string folder = log.substr(0, log.rfind('/'));
  return folder.empty() ? "/" : folder;
}

// Tells on standard error where the agent that starts keeps its home and its
// log, one line each; the framework tells where its control socket is once
// it listens there.
void TellPlaces(const char* program, bool logUsable) {
  fprintf(stderr, "%s: home %s\n", program, HomePlace(true).c_str());
  if (logUsable)
    fprintf(stderr, "%s: log %s\n", program, FullPath(QNUVO_log_file()).c_str());
  else
    fprintf(stderr, "%s: log standard error (the folder %s cannot take it)\n", program,
            FullPath(LogFolder()).c_str());
  fflush(stderr);
}

// The usage lines of the program.
std::string UsageLines(const char* program) {
  const std::string name = program;
  return "usage: " + name + " [fast]\n       " + name + " COMMAND...\n       " + name +
         " -h | --help | --version\n";
}

// --help: how to start the agent and command it, and where its files are
// with the settings in force.
void PrintHelp(const char* program, const AgentProgramHelp& help) {
  fputs(UsageLines(program).c_str(), stdout);
  printf("Without a command it runs the agent until SHUTDOWN, SIGTERM or SIGINT (one agent of a\n"
         "kind per ZEB_KEYFILEPREFIX); with one it hands the command to the running agent and\n"
         "prints its result.\n"
         "commands: %s\n"
         "  (SHUTDOWN and ABEND end the agent, TRACE turns its dynamic trace on or off,\n"
         "  SNAPSHOT writes its state into the log folder)\n"
         "its files with the settings in force (the agent and those who command it must share\n"
         "them):\n"
         "  home                %s\n"
         "  forwarded commands  %s\n"
         "  log                 %s (QNUVO_LOG_PATH%s)\n"
         "  control socket      %s (jolctl -a %s ...)\n",
         CommandList(help).c_str(), HomePlace(false).c_str(),
         FullPath(CreatePath(ZEB_ARGS_FILE)).c_str(), FullPath(QNUVO_log_file()).c_str(),
         SettingText("QNUVO_LOG_PATH") != nullptr ? "" : " is not set: the current folder",
         FullPath(jol::SocketPath(program)).c_str(), program);
}

// Answers -h, --help and --version, and refuses an unknown option with the
// usage; -1 for any other word.
int AnswerHelp(const char* program, const char* word, const AgentProgramHelp& help) {
  if (strcmp(word, "--version") == 0) {
    printf("%s %s\n", program, ZEB_VERSION);
    return 0;
  }
  if (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0) {
    PrintHelp(program, help);
    return 0;
  }
  const bool commandOption =
      word[0] == '-' && word[1] != '\0' && word[1] != ':' && word[1] != '-' &&
      help.options.find(word[1]) != std::string::npos;
  if (word[0] != '-' || commandOption) return -1;
  fprintf(stderr, "%s: unknown option %s\n%s(%s --help tells more)\n", program, word,
          UsageLines(program).c_str(), program);
  return ZEB_EXIT_FAILURE;
}

const char* reportingProgram = "agent";

// Where a start reports what keeps it from starting (ClaimOwnFileName
// among others) and an end what it could not wait for: standard error and
// the framework log, directly, since a refused start never opens the log's
// queue and an ending agent has closed it.
void ReportAndLog(const char* text) {
  fprintf(stderr, "%s: %s\n", reportingProgram, text);
  QNUVO_insert_log(LogError, text, __FILE_NAME__);
}

// Returns "" when the framework log's folder can take the log; else why not
// and what to do, after which the messages go to standard error.
std::string PrepareLogFolder() {
  const std::string folder = LogFolder();
  const std::string why = WritableFolder(folder);
  if (why.empty()) return "";
  return "The framework log folder " + folder + " cannot take the log: " + why +
         "; messages go to standard error: set QNUVO_LOG_PATH to a folder that this user may "
         "write";
}

// The names that the agent keeps files of its own under: its fixed key files
// and its framework log. A file planted there by someone else is removed
// when the agent runs as root; otherwise it keeps the agent from starting
// (reported by ClaimOwnFileName). The log is claimed when its folder can
// take it.
bool ClaimAgentNames(bool logUsable) {
  bool claimed = !logUsable || ClaimOwnFileName(QNUVO_log_file().c_str());
  for (const char* kind : {".sem.alive", ".sem.args", ".shm"})
    claimed = ClaimOwnFileName(FixedKeyFile(kind).c_str()) && claimed;
  return claimed;
}

// Hands the command line to the running agent, waits until it has carried
// it out and taken it, and reports its result. Never starts an agent. A
// command that the agent would not find, since it reads its commands
// elsewhere, is refused at once with what to do.
int Forward(const char* program, int argc, char** argv, const AgentProgramHelp& help) {
  ZEB_FLOW("Arg 1 = %s", argv[1]);
  uid_t agentUser = geteuid();
  ProcessIdentity agent;
  std::string why = WhyNoAgentOnceStarted(program, &agentUser, &agent);
  if (!why.empty()) return Report(program, why, ZEB_EXIT_FAILURE);
  const pid_t agentPid = agent.pid;
  const std::string argsPath = CreatePath(ZEB_ARGS_FILE);
  AgentCommandPlace place;
  std::string agentReads;
  if (FindAgentCommandPlace(agentPid, &place)) {
    const std::string reads = "the running agent (process " + std::to_string(agentPid) +
                              ") reads forwarded commands from " + place.file;
    if (const std::string gone = CommandFolderGone(agentPid, place); !gone.empty())
      return Report(program, reads + ", but " + gone, ZEB_EXIT_FAILURE);
    struct stat ours, theirs;
    const bool compared =
        stat(CommandFolder().c_str(), &ours) == 0 && stat(place.probe.c_str(), &theirs) == 0;
    if (compared && (ours.st_dev != theirs.st_dev || ours.st_ino != theirs.st_ino))
      return Report(program,
                    reads + ", and this command would go to " + FullPath(argsPath) + ": " +
                        place.fix,
                    ZEB_EXIT_FAILURE);
    // When the folders could not be compared, a failure below says it too.
    if (!compared) agentReads = "; " + reads + ": " + place.fix;
  }
  Notify agentNotify(KeyArgsRef, 1);
  unsigned long error = 0;
  if (!agentNotify.Valid(error))
    return Report(program,
                  WithErrno("the running agent's args notify cannot be opened, error = ", error),
                  ZEB_EXIT_FAILURE);
  ArgsForwarder forwarder(argsPath);
  const std::string replyPath = CreatePath(ZEB_REPLY_FILE);
  if (!forwarder.Lock()) return Report(program, forwarder.Error() + agentReads, ZEB_EXIT_FAILURE);
  // A reply still there answers no one who waits: the folder is ours now.
  unlink(replyPath.c_str());
  if (!forwarder.Write(argc, argv, agentUser))
    return Report(program, forwarder.Error(), ZEB_EXIT_FAILURE);
  if (agentNotify.raise() != Raised) {
    agentNotify.Valid(error);
    forwarder.Withdraw();
    return Report(program, WithErrno("the running agent cannot be woken, error = ", error),
                  ZEB_EXIT_FAILURE);
  }
  int result = 0;
  forwarder.WatchAgent(agentPid);
  // The agent addressed, not whichever process has its pid now.
  if (!forwarder.WaitTaken(jol::kAgentAnswerWait, [agent] { return IdentityRuns(agent) != 0; }))
    return Report(program,
                  forwarder.Error() + " (written to " + FullPath(argsPath) + ")" + agentReads,
                  ZEB_EXIT_FAILURE);
  if (!forwarder.ReadReply(replyPath, agentUser, &result))
    return Report(program, forwarder.Error(), ZEB_EXIT_FAILURE);
  return ReportResult(program, argv[1], result, help);
}

// Who holds the single-instance lock, and what a user who wanted to start
// an agent does: stop that one, or keep this one apart from it.
std::string RunningAgentAndFix(const char* program) {
  const pid_t pid = RunningNamedBy(".sem.alive").pid;
  const char* prefix = SettingText("ZEB_KEYFILEPREFIX");
  const std::string apart = std::string("or start this one with another ZEB_KEYFILEPREFIX (") +
                            (prefix != nullptr ? "now " + std::string(prefix) : "now unset") +
                            ") and another BRUMEL_VESK_HOME";
  AgentCommandPlace place;
  if (pid == 0 || !FindAgentCommandPlace(pid, &place))
    return std::string("the running agent holds the lock ") + FixedKeyFile(".sem.alive") +
           ": stop it (" + program + " SHUTDOWN, given as it runs), " + apart;
  const std::string running = "the running agent is process " + std::to_string(pid) + ", home " +
                              place.home;
  if (const std::string gone = CommandFolderGone(pid, place); !gone.empty())
    return running + ", but " + gone + ", " + apart;
  return running + ": stop it (" + program + " SHUTDOWN; " + place.fix + "), " + apart;
}

// Takes the single-instance lock into alive. Returns 0, or the exit value of
// a refused start. The caller holds the StartLock. Only a set that says
// that it is the lock counts as one (another program's set under its key is
// left alone, and the lock gets a new key file).
int TakeAliveLock(const char* program, std::unique_ptr<Lock>* alive) {
  unsigned long error = 0;
  // A second look: an agent that starts at once with a key file just made
  // anew may have made the lock first.
  for (int look = 0;; ++look) {
    auto lock = std::make_unique<Lock>(KeyAliveRef);
    if (lock->Valid(error)) {
      // An agent ran before.
      LockResult result = lock->lock_nowait();
      if (result == LockTaken) {
        lock->MakeCreator();
        *alive = std::move(lock);
        return 0;
      }
      if (result == LockBusy) {
        ZEB_FLOW("Another instance of the UVO is active");
        Report(program, "Another instance of the UVO is active", ZEB_EXIT_ALREADY_RUNNING);
        return Report(program, RunningAgentAndFix(program), ZEB_EXIT_ALREADY_RUNNING);
      }
      if (result != LockGone) {
        ZEB_FLOW("Lock Failed with reason %d", result);
        return Report(program, "Lock Failed with reason " + std::to_string(result),
                      ZEB_EXIT_FAILURE);
      }
      // The set is gone; a new one is made below, so that the next start
      // finds a held lock.
    }
    lock = std::make_unique<Lock>(KeyAlive);
    if (!lock->Valid(error)) {
      if (error == EEXIST && look == 0) continue;
      ZEB_FLOW("Failed to allocate Lock, error = %lu", error);
      return Report(program, WithErrno("Failed to allocate Lock, error = ", error),
                    ZEB_EXIT_FAILURE);
    }
    LockResult result = lock->lock_nowait();
    if (result != LockTaken) {
      ZEB_FLOW("Lock Failed with reason %d", result);
      return Report(program, "Lock Failed with reason " + std::to_string(result), ZEB_EXIT_FAILURE);
    }
    *alive = std::move(lock);
    return 0;
  }
}

}  // namespace

int IsProgram(const char* path, const char* name) {
  const char* base = BaseName(path);
  size_t length = strlen(name);
  return strlen(base) >= length && strncasecmp(base, name, length) == 0;
}

int distributed_main(int argc, char** argv, const AgentProgramHelp& help) {
  ZEB_ENTRY("distributed_main");
  if (argc <= 0 || argv[0] == nullptr) {
    ZEB_FLOW("Unexpected number of arguments, %d", argc);
    return Report("agent", "Unexpected number of arguments, " + std::to_string(argc),
                  ZEB_EXIT_FAILURE);
  }
  ZEB_ARGS("argv[0] = %s", argv[0]);
  const char* program = BaseName(argv[0]);
  reportingProgram = program;
  ownFileReporter = ReportAndLog;
  if (argc >= 2) {
    if (int answered = AnswerHelp(program, argv[1], help); answered >= 0) return answered;
  }
  // The places, which every process of the system must agree on: a value
  // that the table refuses is never replaced by another place. A forwarder
  // only looks for the agent there, and says what it finds at a place that
  // is not there (a home removed while the agent runs, say).
  const bool forwarding = argc >= 2 && strcasecmp(argv[1], "fast") != 0;
  bool refused = false;
  for (const AnySetting setting : {AnySetting("ZEB_KEYFILEPREFIX"), AnySetting("BRUMEL_VESK_HOME"),
                                   AnySetting("QNUVO_LOG_PATH"), AnySetting("JOL_RUN_DIR")}) {
    if (forwarding ? !SettingRefusedByForm(setting) : !SettingRefused(setting)) continue;
    Report(program, RefusedSettingText(setting), ZEB_EXIT_FAILURE);
    refused = true;
  }
  if (refused) return ZEB_EXIT_FAILURE;
  if (PlatformInitialize(argv[0], IsProgram(argv[0], "zebapipe")) != 0)
    return Report(program, "ZEB_KEYFILEPREFIX cannot be used", ZEB_EXIT_FAILURE);
  if (forwarding) return Forward(program, argc, argv, help);
  // Commands are forwarded through this folder: without it the agent could
  // not be told to stop.
  std::string made;
  if (const std::string why = MakeCommandFolder(&made); !why.empty())
    return Report(program, "not started: " + why, ZEB_EXIT_FAILURE);
  if (!made.empty()) fprintf(stderr, "%s: made %s for this user alone\n", program, made.c_str());
  const std::string logProblem = PrepareLogFolder();
  if (!logProblem.empty()) ReportAndLog(logProblem.c_str());
  if (!ClaimAgentNames(logProblem.empty()))
    return Report(program, "not started: files of others hold its names", ZEB_EXIT_FAILURE);

  std::unique_ptr<Lock> alive;
  {
    StartLock start("start again");
    if (!start.GaveUp().empty()) {
      ReportAndLog(("not started: " + start.GaveUp()).c_str());
      return ZEB_EXIT_FAILURE;
    }
    int refused = TakeAliveLock(program, &alive);
    if (refused != 0) return refused;
  }
  TellPlaces(program, logProblem.empty());
  int rc = uvo_main(argc, argv);
  // Its own set and key file go without the lock too: the key file goes
  // only while it still names this process (Key).
  StartLock end("");
  if (!end.GaveUp().empty())
    ReportAndLog(("ending without the start lock: " + end.GaveUp()).c_str());
  alive.reset();  // the set and its key file go
  ZEB_EXIT_WITH(rc);
  return rc;
}
