// The inotify watch on a path and the folders on the way to it.
#include "platform/wyd/path_watch.h"

#include <errno.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace {

// A folder's entry that the path goes through made, removed or renamed,
// and the folder itself removed or renamed. Links are not followed: a link
// where a folder should be fails the watch.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                   IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// Everything that changes the file's size, times, mode or links, and its
// own renaming or removal.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;

// A child shares the parent's inotify descriptor after a fork, and so the
// parent's events: whichever reads first takes them from the other. The
// count tells a watch that it was armed before a fork; the child arms its
// own then.
std::atomic<unsigned> g_forks{0};

// File systems on which every change raises its event here.
bool IsLocal(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// The entries of an absolute path, each a plain name; false for any other
// path.
bool SplitAbsolute(const std::string& path, std::vector<std::string>* entries) {
  if (path.empty() || path[0] != '/') return false;
  size_t at = 1;
  for (;;) {
    const size_t slash = path.find('/', at);
    std::string entry = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (entry.empty() || entry == "." || entry == "..") return false;
    entries->push_back(std::move(entry));
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

}  // namespace

PathWatch::PathWatch(std::string path) : path_(std::move(path)) {
  static const bool counting = pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); }) == 0;
  (void)counting;
}

PathWatch::~PathWatch() { disarm(); }

void PathWatch::disarm() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  steps_.clear();
  fileWd_ = -1;
}

bool PathWatch::arm() {
  disarm();
  std::vector<std::string> entries;
  if (!SplitAbsolute(path_, &entries)) return false;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  forks_ = g_forks.load();
  // From the root down, each folder is watched before the entry it holds
  // is looked at, so that a change after any look raises an event.
  std::string folder = "/";
  for (std::string& entry : entries) {
    const int wd = inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
    if (wd < 0 || !IsLocal(folder.c_str())) {
      disarm();
      return false;
    }
    if (folder.size() > 1) folder += '/';
    folder += entry;
    steps_.push_back(Step{wd, std::move(entry)});
  }
  fileWd_ = inotify_add_watch(fd_, path_.c_str(), kFileEvents);
  struct stat st;
  if (fileWd_ < 0 || lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsLocal(path_.c_str())) {
    disarm();
    return false;
  }
  return true;
}

PathWatch::State PathWatch::check() {
  if (fd_ < 0) return kOff;
  if (forks_ != g_forks.load()) {
    disarm();  // this process's copy of the descriptor
    return kFired;
  }
  alignas(struct inotify_event) char buffer[16 * 1024];
  constexpr size_t kLargestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return kQuiet;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof *event + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0 || event->wd == fileWd_) {
        disarm();
        return kFired;
      }
      for (const Step& step : steps_) {
        if (event->wd == step.wd && (event->len == 0 || step.entry == event->name)) {
          disarm();
          return kFired;
        }
      }
    }
    // A buffer with room for one more event held all that had come.
    if (sizeof buffer - static_cast<size_t>(got) >= kLargestEvent) return kQuiet;
  }
  disarm();
  return kFired;
}
