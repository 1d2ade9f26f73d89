// PathWatch: an inotify watch that tells, with one non-blocking read,
// whether anything that could change what stat() shows of a path has
// happened since the watch was armed, so that a caller asked again and
// again (the directory's change count, at every audited message) need not
// look the path up each time.
//
// It watches the file itself (writes, truncation, attribute and link
// changes, its own renaming and removal) and every folder on the way to it
// for the creation, removal and renaming of the entry that the path goes
// through. An event that concerns none of these (other entries of a busy
// folder such as /tmp) is read and passed over.
//
// Only a path that it can watch whole is armed: absolute, without "." or
// ".." or empty parts, without symbolic links, and on local file systems
// only (the change another host makes on a network file system raises no
// event here). Anything else, a failed step, an overflow of the event queue
// or a fork leaves the watch off, and the caller looks at the file itself.
// A file system mounted over a folder of the path after arming goes
// unnoticed, as does a change made through a shared memory mapping.
#ifndef ZEB_PLATFORM_WYD_PATH_WATCH_H_
#define ZEB_PLATFORM_WYD_PATH_WATCH_H_

#include <string>
#include <vector>

class PathWatch {
 public:
  enum State {
    kQuiet,  // armed, and nothing happened since
    kFired,  // something happened (or the process forked): the watch is off now
    kOff,    // not armed
  };

  explicit PathWatch(std::string path);
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // Arms the watch on what the path names now. Call it before looking at
  // the file, so that any change after the look raises an event. false (the
  // watch off) when the path cannot be watched.
  bool arm();

  // Reads the events that came since the last check without waiting.
  State check();

  // Turns the watch off.
  void disarm();

 private:
  // A folder on the way and the name of its entry that the path goes
  // through.
  struct Step {
    int wd;
    std::string entry;
  };

  std::string path_;
  int fd_ = -1;
  unsigned forks_ = 0;  // the process's fork count when armed
  std::vector<Step> steps_;
  int fileWd_ = -1;
};

#endif  // ZEB_PLATFORM_WYD_PATH_WATCH_H_
