// The role decision, the single-instance lock and the forwarding of a
// command line to the running agent.
#include "foundation/zeb_startup.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
#include "foundation/zeb_notify.h"
#include "foundation/zeb_platform.h"
#include "foundation/zeb_trace.h"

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

// True while the agent that created the args notify lives: its key file
// holds its process id.
bool AgentRunning() {
  int fd = open(FixedKeyFile(".sem.args").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char text[16] = {};
  ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  long pid = length > 0 ? strtol(text, nullptr, 10) : 0;
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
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

// Hands the command line to the running agent and waits until it has taken
// it. Never starts an agent.
int Forward(const char* program, int argc, char** argv) {
  ZEB_FLOW("Arg 1 = %s", argv[1]);
  Notify agent(KeyArgsRef, 1);
  unsigned long error = 0;
  if (!agent.Valid(error)) return Report(program, "no running agent to take the command", ZEB_EXIT_FAILURE);
  ArgsForwarder forwarder(CreatePath(ZEB_ARGS_FILE));
  if (!forwarder.Lock() || !forwarder.Write(argc, argv))
    return Report(program, forwarder.Error(), ZEB_EXIT_FAILURE);
  if (agent.raise() != Raised) {
    forwarder.Withdraw();
    return Report(program, "no running agent to take the command", ZEB_EXIT_FAILURE);
  }
  if (!forwarder.WaitTaken(kTakeTimeout, AgentRunning))
    return Report(program, forwarder.Error(), ZEB_EXIT_FAILURE);
  return 0;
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
  if (PlatformInitialize(argv[0], IsProgram(argv[0], "zebapipe")) != 0)
    return Report(program, "ZEB_KEYFILEPREFIX cannot be used", ZEB_EXIT_FAILURE);
  if (argc >= 2 && strcasecmp(argv[1], "fast") != 0) return Forward(program, argc, argv);

  std::unique_ptr<Lock> alive;
  {
    StartLock start;
    int refused = TakeAliveLock(program, &alive);
    if (refused != 0) return refused;
  }
  int rc = uvo_main(argc, argv);
  StartLock end;
  alive.reset();  // the set and its key file go
  ZEB_EXIT_WITH(rc);
  return rc;
}
