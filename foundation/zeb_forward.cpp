// Writing, taking and reading the forwarded-command file.
#include "foundation/zeb_forward.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/zeb_trace.h"

// Passes a command line to a running agent through one file in a command folder. The sender calls
// Lock, Write and WaitTaken, which withdraws the file when it gives up; the reader calls
// ReadArgsFile and TakeArgsFile, whose unlink is the answer the sender waits for. The first line
// holds the argument count, each further line one argument. Both sides remember the file by device
// and inode, so a different file that has since got the same name is left alone.
ZEB_TRACE_UNIT("ZEB.forward")

namespace {

// Reads one line of at most max characters into line, without its newline;
// the rest of a longer line is skipped. False at the end of the file.
bool ReadLine(FILE* in, size_t max, std::string* line) {
  line->clear();
  int c = getc(in);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = getc(in)) {
    if (line->size() < max) line->push_back(static_cast<char>(c));
  }
  return true;
}

// The count line as a number from 0 to ZEB_ARGS_MAX_COUNT, or -1.
int ParseCount(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long count = strtol(text.c_str(), &end, 10);
  // The whole line must be a number: "3" gives 3, while "3x", "-1" and an empty line, as from an
  // empty file, give -1.
  if (errno != 0 || end == text.c_str() || *end != '\0' || count < 0 || count > ZEB_ARGS_MAX_COUNT)
    return -1;
  return static_cast<int>(count);
}

// A file that only this user (or root) can have written.
bool IsTrustedFile(const struct stat& file) {
  return S_ISREG(file.st_mode) && (file.st_uid == geteuid() || file.st_uid == 0) &&
         (file.st_mode & S_IWOTH) == 0;
}

}  // namespace

std::string CreatePath(const char* name) {
  const char* home = getenv("BRUMEL_VESK_HOME");
  if (home == nullptr) return std::string("./") + name;
  return std::string(home) + "/mgmt/bin/" + name;
}

ArgsForwarder::ArgsForwarder(std::string path) : path_(std::move(path)) {
  size_t slash = path_.rfind('/');
  folder_ = slash == std::string::npos ? "." : path_.substr(0, slash == 0 ? 1 : slash);
}

ArgsForwarder::~ArgsForwarder() {
  if (watchFd_ >= 0) close(watchFd_);
  if (folderFd_ >= 0) close(folderFd_);  // releases the lock
}

bool ArgsForwarder::Fail(const std::string& what, int error) {
  error_ = what + ": " + strerror(error);
  ZEB_FLOW("%s", error_.c_str());
  return false;
}

bool ArgsForwarder::Lock() {
  folderFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return Fail("cannot open the command folder " + folder_, errno);
  // Waits while another forwarder holds the folder, and goes on waiting after a signal. The folder
  // carries the lock because each rename puts a new command file in place.
  while (flock(folderFd_, LOCK_EX) != 0) {
    if (errno != EINTR) return Fail("cannot lock the command folder " + folder_, errno);
  }
  // The watch exists before the file does, so that its taking is never missed.
  watchFd_ = inotify_init1(IN_CLOEXEC);
  if (watchFd_ < 0) return Fail("cannot watch the command folder " + folder_, errno);
  if (inotify_add_watch(watchFd_, folder_.c_str(), IN_DELETE | IN_MOVED_FROM) < 0)
    return Fail("cannot watch the command folder " + folder_, errno);
  return true;
}

bool ArgsForwarder::Write(int argc, char** argv, uid_t reader) {
  if (argc > ZEB_ARGS_MAX_COUNT) {
    error_ = "too many arguments (at most " + std::to_string(ZEB_ARGS_MAX_COUNT - 1) + ")";
    return false;
  }
  // A line break inside an argument would end its line early, and the reader would take the rest
  // as the next argument.
  for (int i = 0; i < argc; ++i) {
    if (strchr(argv[i], '\n') != nullptr) {
      error_ = "argument " + std::to_string(i) + " holds a line break";
      return false;
    }
  }
  // The text goes into a temporary file in the same folder; the rename then shows it in one step,
  // so a reader finds a whole command or none.
  std::string temporary = path_ + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Fail("cannot write " + path_, errno);
  struct stat file;
  // Under mode 0600 a reader other than root must own the file, so it is given to that user; the
  // group stays as it is.
  bool given = reader == geteuid() || fchown(fd, reader, static_cast<gid_t>(-1)) == 0;
  FILE* out = given && fstat(fd, &file) == 0 ? fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    int error = errno;
    close(fd);
    unlink(temporary.c_str());
    return Fail("cannot write " + path_, error);
  }
  errno = 0;
  fprintf(out, "%d\n", argc);
  for (int i = 0; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
  int failed = ferror(out);
  if (fclose(out) != 0 || failed) {
    // errno was cleared before the writing; if a failure left it at 0, EIO stands in, so that the
    // message names an error.
    int error = errno != 0 ? errno : EIO;
    unlink(temporary.c_str());
    return Fail("cannot write " + path_, error);
  }
  if (rename(temporary.c_str(), path_.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    return Fail("cannot write " + path_, error);
  }
  // A rename keeps device and inode, so the values read from the temporary file identify the
  // command file from now on.
  device_ = file.st_dev;
  inode_ = file.st_ino;
  written_ = true;
  return true;
}

bool ArgsForwarder::StillOurs() const {
  struct stat file;
  return written_ && lstat(path_.c_str(), &file) == 0 && file.st_dev == device_ &&
         file.st_ino == inode_;
}

void ArgsForwarder::Withdraw() {
  if (StillOurs()) unlink(path_.c_str());
  written_ = false;
}

bool ArgsForwarder::Taken(std::chrono::milliseconds wait) {
  struct pollfd watch = {watchFd_, POLLIN, 0};
  // The first wake-up can be our own: the rename in Write moves the temporary name away, which
  // counts as IN_MOVED_FROM.
  if (poll(&watch, 1, static_cast<int>(wait.count())) > 0) {
    // Whatever was removed from the folder, the path tells whether it was ours.
    alignas(struct inotify_event) char events[4096];
    [[maybe_unused]] ssize_t drained = read(watchFd_, events, sizeof events);
  }
  return !StillOurs();
}

bool ArgsForwarder::WaitTaken(std::chrono::milliseconds timeout,
                              const std::function<bool()>& agentRunning) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kProbePeriod{1000};
  const Clock::time_point deadline = Clock::now() + timeout;
  Clock::time_point nextProbe = Clock::now() + kProbePeriod;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      error_ = "the running agent did not take the command";
      break;
    }
    if (now >= nextProbe) {
      if (!agentRunning()) {
        error_ = "the agent ended before it took the command";
        break;
      }
      nextProbe = now + kProbePeriod;
    }
    // Sleeps until the deadline or the next probe, whichever comes first. Rounding up matters: 0.4
    // ms left becomes 1 ms, where 0 would make poll return at once and the loop spin.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, nextProbe) - now);
    if (Taken(wait)) return true;
  }
  Withdraw();
  return false;
}

ArgsRead ReadArgsFile(const std::string& path, ArgsFile* file) {
  ZEB_ENTRY("ReadArgsFile");
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes a
  // symbolic link fail with ELOOP.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ZEB_FLOW("Cannot open %s, errno = %d", path.c_str(), errno);
    return errno == ELOOP ? ArgsRead::kRefused : ArgsRead::kNoFile;
  }
  struct stat identity;
  if (fstat(fd, &identity) != 0 || !IsTrustedFile(identity)) {
    ZEB_FLOW("Refused %s: not a regular file of this user or root, or writable by others",
             path.c_str());
    close(fd);
    return ArgsRead::kRefused;
  }
  FILE* in = fdopen(fd, "r");
  if (in == nullptr) {
    close(fd);
    return ArgsRead::kNoFile;
  }
  // Set before the count is parsed, so that TakeArgsFile can remove a malformed file too.
  file->device = identity.st_dev;
  file->inode = identity.st_ino;
  std::string line;
  ReadLine(in, ZEB_ARGS_MAX_COUNT_TEXT, &line);
  int count = ParseCount(line);
  if (count < 0) {
    ZEB_FLOW("Bad argument count %s in %s", line.c_str(), path.c_str());
    file->fault = "its argument count \"" + line + "\" is not a number from 0 to " +
                  std::to_string(ZEB_ARGS_MAX_COUNT);
    fclose(in);
    return ArgsRead::kMalformed;
  }
  // A file with fewer lines than its count leaves the missing arguments empty; lines beyond the
  // count are not read.
  file->args.assign(count, std::string());
  for (int i = 0; i < count; ++i) {
    ReadLine(in, ZEB_ARGS_MAX_LENGTH, &file->args[i]);
    ZEB_FLOW("argv[%d] = %s", i, file->args[i].c_str());
  }
  fclose(in);
  return ArgsRead::kRead;
}

void TakeArgsFile(const std::string& path, const ArgsFile& file) {
  struct stat now;
  if (lstat(path.c_str(), &now) == 0 && now.st_dev == file.device && now.st_ino == file.inode)
    unlink(path.c_str());
}
