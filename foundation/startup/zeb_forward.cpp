// Writing, taking and reading the forwarded-command file.
#include "foundation/startup/zeb_forward.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/base/zeb_trace.h"
#include "foundation/process/zeb_flock_holder.h"
#include "foundation/startup/zeb_flock_wait.h"
#include "platform/jol/cgroup_freezer.h"
#include "platform/settings/home_folder.h"
#include "platform/settings/settings.h"

// Carries a command line from a forwarder to the running agent, and its result back, through two
// files in one folder. The forwarder calls Lock, Write, WaitTaken and ReadReply in that order; the
// agent's side reads the file, writes the reply and only then removes the file, since WaitTaken
// takes the removal as the answer. The device and inode of the written file tie the steps
// together: both sides compare them before they remove it, and the reply repeats them. Both files
// are renamed into place, so a reader finds a whole file or none.
ZEB_TRACE_UNIT("ZEB.forward")

namespace {

using Clock = std::chrono::steady_clock;

// How often a forwarder without a watch looks at the file.
constexpr std::chrono::milliseconds kLookPeriod{10};

// Reads one line of at most max characters into line, without its newline;
// the rest of a longer line is skipped. False at the end of the file.
bool ReadLine(FILE* in, size_t max, std::string* line) {
  // Emptied before the first read, so that a caller that ignores the result gets empty text at the
  // end of the file: an empty command file then fails in ParseCount.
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
  // strtol stops at the first character that does not belong to the number, so *end must be the
  // end of the text: "3" gives 3, while "3x", an empty line and "257" give -1.
  if (errno != 0 || end == text.c_str() || *end != '\0' || count < 0 || count > ZEB_ARGS_MAX_COUNT)
    return -1;
  return static_cast<int>(count);
}

// A file that only this user, root or alsoTrusted can have written.
bool IsTrustedFile(const struct stat& file, uid_t alsoTrusted) {
  return S_ISREG(file.st_mode) &&
         (file.st_uid == geteuid() || file.st_uid == 0 || file.st_uid == alsoTrusted) &&
         (file.st_mode & S_IWOTH) == 0;
}

// Opens path for reading when it is a trusted file (not reached through a
// link); null otherwise, with errno ELOOP for a link and EPERM for a file
// that is not trusted. identity receives the file's device and inode.
FILE* OpenTrusted(const std::string& path, uid_t alsoTrusted, struct stat* identity) {
  // O_NONBLOCK keeps the open from hanging on a FIFO at this path, which the check below then
  // turns away; O_NOFOLLOW makes a link fail with ELOOP.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The check goes through the descriptor and not the path, so the file that is checked is the one
  // that is read, even if the path is renamed meanwhile.
  if (fstat(fd, identity) != 0 || !IsTrustedFile(*identity, alsoTrusted)) {
    close(fd);
    // Set after close, which may change errno; ReadArgsFile tells a refusal from a failed open by
    // this value.
    errno = EPERM;
    return nullptr;
  }
  FILE* in = fdopen(fd, "r");
  if (in == nullptr) close(fd);
  return in;
}

// Writes text to a new file of mode 0600, owned by owner, beside path and
// renames it into place; written receives the new file's device and inode.
// 0, or the errno of the failure (nothing is left behind then).
int WriteAndRename(const std::string& path, const std::string& text, uid_t owner,
                   struct stat* written) {
  // The new file lies in the same folder because rename works only within one file system.
  // mkostemp replaces the X's in this very string, so the later rename and unlink use the real
  // name.
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return errno;
  // The owner changes only when it is another user, and the group stays as it is (-1). The first
  // step that fails skips the rest, so errno below is still that step's.
  const bool given = owner == geteuid() || fchown(fd, owner, static_cast<gid_t>(-1)) == 0;
  FILE* out = given && fstat(fd, written) == 0 ? fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    int error = errno;
    close(fd);
    unlink(temporary.c_str());
    return error;
  }
  // fputs only fills a buffer, so a full disk may show first in fclose. errno starts at 0 so that
  // a failure without a reason becomes EIO and is not returned as 0, which means success.
  errno = 0;
  fputs(text.c_str(), out);
  int failed = ferror(out);
  if (fclose(out) != 0 || failed) {
    int error = errno != 0 ? errno : EIO;
    unlink(temporary.c_str());
    return error;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    return error;
  }
  return 0;
}

// The first line of a reply: the device and inode of the file it answers.
std::string AnswersLine(dev_t device, ino_t inode) {
  return std::to_string(static_cast<unsigned long long>(device)) + " " +
         std::to_string(static_cast<unsigned long long>(inode));
}

}  // namespace

std::string CreatePath(const char* name) { return CommandFolder() + "/" + name; }

std::string WritableFolder(const std::string& path) {
  struct stat folder;
  if (stat(path.c_str(), &folder) != 0) return path + ": " + strerror(errno);
  if (!S_ISDIR(folder.st_mode)) return path + ": " + strerror(ENOTDIR);
  // Making, renaming or removing a name in a folder takes search permission as well as write
  // permission.
  if (access(path.c_str(), W_OK | X_OK) != 0)
    return std::string("this user may not write it (") + strerror(errno) + ")";
  return "";
}

std::string CommandFolder() { return HomeFolder(HomeFolderKind::kBin); }

std::string MakeCommandFolder(std::string* made) {
  const char* home = SettingText("BRUMEL_VESK_HOME");
  const std::string folder = CommandFolder();
  std::string why;
  // Only the home's own folders are made: mgmt, then mgmt/bin.
  if (home != nullptr) {
    // mkdir makes one level at a time, so mgmt comes first. A folder that exists already is no
    // failure; a plain file in the place of mgmt/bin also gives EEXIST and is reported by
    // WritableFolder below.
    for (const std::string& part : {std::string(home) + "/mgmt", folder}) {
      if (mkdir(part.c_str(), 0700) == 0) {
        *made += (made->empty() ? "" : " and ") + part;
      } else if (errno != EEXIST) {
        why = part + ": " + strerror(errno);
        break;
      }
    }
  }
  if (why.empty()) why = WritableFolder(folder);
  if (why.empty()) return "";
  if (home == nullptr)
    return "the current folder (BRUMEL_VESK_HOME is not set) cannot take forwarded commands: " + why +
           "; start the agent in a folder that this user may write, or set BRUMEL_VESK_HOME to one";
  return "the command folder " + folder + " cannot take forwarded commands: " + why +
         "; set BRUMEL_VESK_HOME to a folder that this user may write";
}

ArgsForwarder::ArgsForwarder(std::string path) : path_(std::move(path)) {
  size_t slash = path_.rfind('/');
  // "zebargs" gives ".", "/zebargs" gives "/" and "./zebargs" gives "."; the root keeps its slash,
  // as an empty name could not be opened.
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

bool ArgsForwarder::Lock(std::chrono::milliseconds wait) {
  // The lock lies on the folder itself, so no lock file is needed. O_CLOEXEC keeps a program
  // started from here from inheriting the descriptor and holding the lock after this object is
  // gone.
  folderFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return Fail("cannot open the command folder " + folder_, errno);
  const FlockWait waited = WaitForFlock(folderFd_, wait);
  if (waited.outcome == FlockWait::Outcome::kFailed)
    return Fail("cannot lock the command folder " + folder_, waited.error);
  if (!waited.Taken()) {
    error_ = waited.GiveUpText(
        waited.Named("another command") + " holds the command folder " + folder_,
        "give the command again");
    return false;
  }
  // The watch exists before the file does, so that its taking is never
  // missed. The user's inotify instances and watches are few and shared by
  // all its programs: without one, Taken looks at the file now and then.
  watchFd_ = inotify_init1(IN_CLOEXEC);
  if (watchFd_ >= 0 && inotify_add_watch(watchFd_, folder_.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
    // close may change errno, and the trace below is to name why the watch failed.
    const int error = errno;
    close(watchFd_);
    watchFd_ = -1;
    errno = error;
  }
  if (watchFd_ < 0)
    ZEB_FLOW("No watch on %s (%s): looking at the file instead", folder_.c_str(), strerror(errno));
  return true;
}

bool ArgsForwarder::Write(int argc, char** argv, uid_t reader) {
  if (argc > ZEB_ARGS_MAX_COUNT) {
    // The limit of 256 includes argv[0], so the user is told 255.
    error_ = "too many arguments (at most " + std::to_string(ZEB_ARGS_MAX_COUNT - 1) + ")";
    return false;
  }
  for (int i = 0; i < argc; ++i) {
    if (strchr(argv[i], '\n') != nullptr) {
      error_ = "argument " + std::to_string(i) + " holds a line break";
      return false;
    }
  }
  std::string text = std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
  struct stat file;
  if (int error = WriteAndRename(path_, text, reader, &file); error != 0)
    return Fail("cannot write " + path_, error);
  // The identity was read before the rename, which keeps the inode, so it matches what lstat finds
  // at the path.
  device_ = file.st_dev;
  inode_ = file.st_ino;
  written_ = true;
  return true;
}

// False before Write and after Withdraw, and also when lstat fails or another file has the path.
// Taken reads false as "taken", so WaitTaken needs a Write that succeeded.
bool ArgsForwarder::StillOurs() const {
  struct stat file;
  return written_ && lstat(path_.c_str(), &file) == 0 && file.st_dev == device_ &&
         file.st_ino == inode_;
}

void ArgsForwarder::Withdraw() {
  if (StillOurs()) unlink(path_.c_str());
  // Forgetting the file makes a second call do nothing, even if its inode has gone to another file
  // by then.
  written_ = false;
}

bool ArgsForwarder::Taken(std::chrono::milliseconds wait) {
  if (watchFd_ < 0) wait = std::min(wait, kLookPeriod);
  struct pollfd watch = {watchFd_, POLLIN, 0};  // a negative fd: poll only waits
  if (poll(&watch, 1, static_cast<int>(wait.count())) > 0) {
    // Whatever was removed from the folder, the path tells whether it was ours.
    alignas(struct inotify_event) char events[4096];
    // Events left unread would make each later poll return at once and turn the waiting into a
    // busy loop.
    [[maybe_unused]] ssize_t drained = read(watchFd_, events, sizeof events);
  }
  // The path is looked at after a timeout or an interrupted poll too, so a missed event costs only
  // the rest of one wait.
  return !StillOurs();
}

// Each round checks the time, then the agent when a probe is due, then waits for the file. Every
// way of giving up sets error_ and breaks out to the one Withdraw at the end.
bool ArgsForwarder::WaitTaken(std::chrono::milliseconds timeout,
                              const std::function<bool()>& agentRunning) {
  constexpr std::chrono::milliseconds kProbePeriod{1000};
  const Clock::time_point deadline = Clock::now() + timeout;
  Clock::time_point nextProbe = Clock::now() + kProbePeriod;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      error_ = "the running agent did not take the command";
      if (stopWatch_) {
        const int agent = static_cast<int>(stopWatch_->pid());
        const jol::ProcessLook look = jol::LookAtProcess(agent);
        std::string advice = jol::FrozenAdvice(look, "give the command again");
        if (advice.empty())
          advice = "it is busy or hung, as its log may tell: give the command again later, or end the agent "
                   "with kill -TERM " + std::to_string(agent);
        error_ = "the running agent (process " + std::to_string(agent) + ", " +
                 jol::StateText(look) + ") did not take the command within " +
                 DurationText(timeout) + ", which is withdrawn: " + advice;
      }
      break;
    }
    if (now >= nextProbe) {
      if (!agentRunning()) {
        error_ = "the agent ended before it took the command";
        break;
      }
      if (AgentStayedStopped()) break;
      nextProbe = now + kProbePeriod;
    }
    // Waits for whichever comes first: with 5000 ms left and the probe due in 1000 ms, for 1000
    // ms. Rounding up matters, since a remainder below one millisecond would otherwise become 0
    // and the loop would spin.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, nextProbe) - now);
    if (Taken(wait)) return true;
  }
  Withdraw();
  return false;
}

// Runs only with WaitTaken's probes, about once a second, and is false throughout when WatchAgent
// was not called.
bool ArgsForwarder::AgentStayedStopped() {
  if (!stopWatch_ || !stopWatch_->StayedStopped()) return false;
  const pid_t agent = stopWatch_->pid();
  error_ = "the running agent (process " + std::to_string(agent) + ") " +
           jol::StoppedText(stopWatch_->last()) +
           " and did not take the command, which is withdrawn: " +
           jol::ContinueAdvice(stopWatch_->last()) + ", then give the command again";
  return true;
}

ArgsFile::~ArgsFile() {
  if (held >= 0) close(held);
}

ArgsRead ReadArgsFile(const std::string& path, ArgsFile* file) {
  ZEB_ENTRY("ReadArgsFile");
  struct stat identity;
  FILE* in = OpenTrusted(path, 0, &identity);
  if (in == nullptr && errno == EPERM) {
    ZEB_FLOW("Refused %s: not a regular file of this user or root, or writable by others",
             path.c_str());
    return ArgsRead::kRefused;
  }
  if (in == nullptr) {
    ZEB_FLOW("Cannot open %s, errno = %d", path.c_str(), errno);
    // Any other failure to open, such as a missing permission, counts as no file, not just a file
    // that is absent.
    return errno == ELOOP ? ArgsRead::kRefused : ArgsRead::kNoFile;
  }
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
  // A count of 0 is valid and gives kRead with no arguments, so a caller must check before it uses
  // args[0].
  file->args.assign(count, std::string());
  for (int i = 0; i < count; ++i) {
    ReadLine(in, ZEB_ARGS_MAX_LENGTH, &file->args[i]);
    ZEB_FLOW("argv[%d] = %s", i, file->args[i].c_str());
  }
  // fclose closes the stream's own descriptor, so a duplicate has to hold the inode. If none can
  // be had, held is -1 and the command still counts as read.
  file->held = fcntl(fileno(in), F_DUPFD_CLOEXEC, 0);
  fclose(in);
  return ArgsRead::kRead;
}

// The forwarder may have withdrawn its file meanwhile and another may have written a new one to
// the same path; the comparison leaves that one for the next read.
void TakeArgsFile(const std::string& path, const ArgsFile& file) {
  struct stat now;
  if (lstat(path.c_str(), &now) == 0 && now.st_dev == file.device && now.st_ino == file.inode)
    unlink(path.c_str());
}

// The rename replaces a reply left by an earlier command. The owner is the writing user itself, so
// WriteAndRename changes no ownership.
bool WriteArgsReply(const std::string& replyPath, const ArgsFile& file, int result) {
  struct stat written;
  int error = WriteAndRename(
      replyPath, AnswersLine(file.device, file.inode) + "\n" + std::to_string(result) + "\n",
      geteuid(), &written);
  if (error != 0) ZEB_FLOW("Cannot write %s, errno = %d", replyPath.c_str(), error);
  return error == 0;
}

bool ArgsForwarder::ReadReply(const std::string& replyPath, uid_t agentUser, int* result) {
  struct stat identity;
  FILE* in = OpenTrusted(replyPath, agentUser, &identity);
  if (in == nullptr) {
    error_ = errno == ENOENT ? "the agent took the command but wrote no result"
                             : "the result file " + replyPath + " is not the agent's";
    return false;
  }
  std::string answers, text;
  // Both limits leave room: two 64-bit numbers and a blank take at most 41 characters, and the
  // longest int, -2147483648, takes 11.
  ReadLine(in, 64, &answers);
  ReadLine(in, 16, &text);
  fclose(in);
  // A reply to an earlier command names another file; it is not taken for this one's result and
  // stays where it is.
  if (answers != AnswersLine(device_, inode_)) {
    error_ = "the agent took the command but wrote no result";
    return false;
  }
  // Removed before the number is checked, so a reply with a bad number does not stay behind
  // either.
  unlink(replyPath.c_str());
  char* end = nullptr;
  errno = 0;
  long value = strtol(text.c_str(), &end, 10);
  // long may be wider than int, so the range is checked before the cast; *result is left alone on
  // every failure.
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT_MIN || value > INT_MAX) {
    error_ = "the agent's result is not a number: " + text;
    return false;
  }
  *result = static_cast<int>(value);
  return true;
}
