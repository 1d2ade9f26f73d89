// The role decision, the single-instance lock and the forwarding of a
// command line to the running agent.
#include "foundation/zeb_startup.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/zeb_agent.h"
#include "foundation/zeb_forward.h"
#include "foundation/zeb_key.h"
#include "foundation/zeb_lock.h"
#include "foundation/zeb_log.h"
#include "foundation/zeb_notify.h"
#include "foundation/zeb_own_file.h"
#include "foundation/zeb_platform.h"
#include "foundation/zeb_proc.h"
#include "foundation/zeb_reason.h"
#include "foundation/zeb_trace.h"
#include "platform/jol/control_protocol.h"
#include "platform/jol/uvo_log.h"

ZEB_TRACE_UNIT("ZEB.startup")

namespace {

// How long a forwarder waits for the running agent to take its command.
constexpr std::chrono::seconds kTakeTimeout{60};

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

// The pid that a key file names, or 0.
pid_t PidInKeyFile(int fd) {
  char text[16] = {};
  ssize_t length = pread(fd, text, sizeof text - 1, 0);
  long pid = length > 0 ? strtol(text, nullptr, 10) : 0;
  return pid > 0 && pid < INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool IsAlive(pid_t pid) { return IsPidActive(pid) != 0; }

// True while the agent that created the args notify lives: its key file
// holds its process id.
bool AgentRunning() {
  int fd = open(FixedKeyFile(".sem.args").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  pid_t pid = PidInKeyFile(fd);
  close(fd);
  return IsAlive(pid);
}

std::string UserName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  std::string number = "#";
  number += std::to_string(uid);
  return number;
}

// Why no agent can take a forwarded command: "" when the running agent's
// args key file is there, usable by this user (its own user and root may
// forward), and names a live process; *agentUser is then the agent's user.
std::string WhyNoAgent(uid_t* agentUser) {
  const std::string path = FixedKeyFile(".sem.args");
  const std::string none = "no running agent to take the command";
  struct stat file;
  if (lstat(path.c_str(), &file) != 0)
    return none + (errno == ENOENT ? " (no " + path + ")" : ": " + path + ": " + strerror(errno));
  if (!S_ISREG(file.st_mode)) return none + ": " + path + " is not a regular file";
  if (file.st_uid != geteuid() && geteuid() != 0)
    return "the running agent's " + path + " belongs to user " + UserName(file.st_uid) +
           ": only that user or root may forward commands to it";
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return none + ": " + path + ": " + strerror(errno);
  pid_t pid = PidInKeyFile(fd);
  close(fd);
  if (!IsAlive(pid)) return none + " (the process named by " + path + " has ended)";
  *agentUser = file.st_uid;
  return "";
}

// Serialises the start decisions and the ends of the agents of one key-file
// prefix, so that two agents starting at once never both run and the key
// file of a running agent is never removed or rewritten by another: an
// exclusive lock on the single-instance key file, made empty when missing.
// Without a usable key file nothing is locked; the Lock then fails itself.
class StartLock {
 public:
  StartLock() : path_(FixedKeyFile(".sem.alive")) {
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
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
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
  int fd_ = -1;
  bool created_ = false;
};

// Prints the agent's result of the command line: on standard output when it
// is 0, on standard error otherwise. Returns the invocation's exit value.
int ReportResult(const char* program, const char* command, int result) {
  const char* name = result >= 0 ? CommandResultName(static_cast<unsigned>(result)) : nullptr;
  const std::string text = std::string(command) + ": result " + std::to_string(result) +
                           (name != nullptr ? std::string(" ") + name : std::string());
  if (result != 0) return Report(program, text, ZEB_EXIT_REFUSED);
  printf("%s: %s\n", program, text.c_str());
  return 0;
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
  if (start < path.size() && path.compare(start, std::string::npos, ".") != 0)
    full += "/" + path.substr(start);
  return full;
}

// Tells on standard error where the agent that starts keeps its home, its
// log and its control socket, one line each.
void TellPlaces(const char* program) {
  const char* home = getenv("BRUMEL_VESK_HOME");
  fprintf(stderr, "%s: home %s%s\n", program, FullPath(home != nullptr ? home : ".").c_str(),
          home != nullptr ? "" : " (BRUMEL_VESK_HOME is not set: the current folder)");
  fprintf(stderr, "%s: log %s\n", program, FullPath(QNUVO_log_file()).c_str());
  fprintf(stderr, "%s: control socket %s\n", program,
          FullPath(jol::SocketPath(program_invocation_short_name)).c_str());
  fflush(stderr);
}

const char* reportingProgram = "agent";

// Where ClaimOwnFileName reports: standard error and the framework log,
// directly, since a refused start never opens the log's queue.
void ReportOwnFile(const char* text) {
  fprintf(stderr, "%s: %s\n", reportingProgram, text);
  QNUVO_insert_log(LogError, text, __FILE_NAME__);
}

// The names that the agent keeps files of its own under: its fixed key files
// and its framework log. A file planted there by someone else is removed
// when the agent runs as root; otherwise it keeps the agent from starting
// (reported by ClaimOwnFileName). A log folder that cannot take the log is
// reported; the messages then go to standard error.
bool ClaimAgentNames() {
  const std::string log = QNUVO_log_file();
  const std::string folder = log.substr(0, log.rfind('/'));
  struct stat held;
  int error = 0;
  if (stat(folder.c_str(), &held) != 0)
    error = errno;
  else if (!S_ISDIR(held.st_mode))
    error = ENOTDIR;
  else if (access(folder.c_str(), W_OK | X_OK) != 0)
    error = errno;
  if (error != 0) {
    const std::string text = "The framework log folder " + folder + " cannot take the log (" +
                             strerror(error) + "); messages go to standard error";
    ReportOwnFile(text.c_str());
  }
  bool claimed = ClaimOwnFileName(log.c_str());
  for (const char* kind : {".sem.alive", ".sem.args", ".shm"})
    claimed = ClaimOwnFileName(FixedKeyFile(kind).c_str()) && claimed;
  return claimed;
}

// Hands the command line to the running agent, waits until it has carried
// it out and taken it, and reports its result. Never starts an agent.
int Forward(const char* program, int argc, char** argv) {
  ZEB_FLOW("Arg 1 = %s", argv[1]);
  uid_t agentUser = geteuid();
  std::string why = WhyNoAgent(&agentUser);
  if (!why.empty()) return Report(program, why, ZEB_EXIT_FAILURE);
  Notify agent(KeyArgsRef, 1);
  unsigned long error = 0;
  if (!agent.Valid(error))
    return Report(program,
                  WithErrno("the running agent's args notify cannot be opened, error = ", error),
                  ZEB_EXIT_FAILURE);
  ArgsForwarder forwarder(CreatePath(ZEB_ARGS_FILE));
  const std::string replyPath = CreatePath(ZEB_REPLY_FILE);
  if (!forwarder.Lock()) return Report(program, forwarder.Error(), ZEB_EXIT_FAILURE);
  // A reply still there answers no one who waits: the folder is ours now.
  unlink(replyPath.c_str());
  if (!forwarder.Write(argc, argv, agentUser))
    return Report(program, forwarder.Error(), ZEB_EXIT_FAILURE);
  if (agent.raise() != Raised) {
    agent.Valid(error);
    forwarder.Withdraw();
    return Report(program, WithErrno("the running agent cannot be woken, error = ", error),
                  ZEB_EXIT_FAILURE);
  }
  int result = 0;
  if (!forwarder.WaitTaken(kTakeTimeout, AgentRunning) ||
      !forwarder.ReadReply(replyPath, agentUser, &result))
    return Report(program, forwarder.Error(), ZEB_EXIT_FAILURE);
  return ReportResult(program, argv[1], result);
}

// Takes the single-instance lock into alive. Returns 0, or the exit value of
// a refused start. The caller holds the StartLock.
int TakeAliveLock(const char* program, std::unique_ptr<Lock>* alive) {
  unsigned long error = 0;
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
      return Report(program, "Another instance of the UVO is active", ZEB_EXIT_ALREADY_RUNNING);
    }
    if (result != LockGone) {
      ZEB_FLOW("Lock Failed with reason %d", result);
      return Report(program, "Lock Failed with reason " + std::to_string(result), ZEB_EXIT_FAILURE);
    }
    // The set is gone; a new one is made below, so that the next start
    // finds a held lock.
  }
  lock = std::make_unique<Lock>(KeyAlive);
  if (!lock->Valid(error)) {
    ZEB_FLOW("Failed to allocate Lock, error = %lu", error);
    return Report(program, WithErrno("Failed to allocate Lock, error = ", error), ZEB_EXIT_FAILURE);
  }
  LockResult result = lock->lock_nowait();
  if (result != LockTaken) {
    ZEB_FLOW("Lock Failed with reason %d", result);
    return Report(program, "Lock Failed with reason " + std::to_string(result), ZEB_EXIT_FAILURE);
  }
  *alive = std::move(lock);
  return 0;
}

}  // namespace

int IsProgram(const char* path, const char* name) {
  const char* base = BaseName(path);
  size_t length = strlen(name);
  return strlen(base) >= length && strncasecmp(base, name, length) == 0;
}

int distributed_main(int argc, char** argv) {
  ZEB_ENTRY("distributed_main");
  if (argc <= 0 || argv[0] == nullptr) {
    ZEB_FLOW("Unexpected number of arguments, %d", argc);
    return Report("agent", "Unexpected number of arguments, " + std::to_string(argc),
                  ZEB_EXIT_FAILURE);
  }
  ZEB_ARGS("argv[0] = %s", argv[0]);
  const char* program = BaseName(argv[0]);
  reportingProgram = program;
  ownFileReporter = ReportOwnFile;
  if (PlatformInitialize(argv[0], IsProgram(argv[0], "zebapipe")) != 0)
    return Report(program, "ZEB_KEYFILEPREFIX cannot be used", ZEB_EXIT_FAILURE);
  if (const std::string why = HomeSettingProblem(); !why.empty())
    return Report(program, why, ZEB_EXIT_FAILURE);
  if (argc >= 2 && strcasecmp(argv[1], "fast") != 0) return Forward(program, argc, argv);
  if (!ClaimAgentNames())
    return Report(program, "not started: files of others hold its names", ZEB_EXIT_FAILURE);

  std::unique_ptr<Lock> alive;
  {
    StartLock start;
    int refused = TakeAliveLock(program, &alive);
    if (refused != 0) return refused;
  }
  // Commands are forwarded through this folder: without it the agent could
  // not be told to stop.
  if (const std::string why = MakeCommandFolder(); !why.empty()) ReportOwnFile(why.c_str());
  TellPlaces(program);
  int rc = uvo_main(argc, argv);
  StartLock end;
  alive.reset();  // the set and its key file go
  ZEB_EXIT_WITH(rc);
  return rc;
}
