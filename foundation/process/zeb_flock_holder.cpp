// The holder of an flock, from /proc/locks, and who keeps its open file,
// from each process's /proc/PID/fdinfo.
#include "foundation/process/zeb_flock_holder.h"

#include <dirent.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Whether a line of the table ("ID: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE
// START END") names an flock on the file st; *pid is its taker. A waiter's
// line has "->" after its ID and is skipped by the kind.
bool NamesFlock(const char* line, const struct stat& st, bool exclusive, int* pid) {
  char kind[16], type[16];
  unsigned major = 0, minor = 0;
  unsigned long inode = 0;
  return sscanf(line, "%*d: %15s %*s %15s %d %x:%x:%lu", kind, type, pid, &major, &minor, &inode) == 6 &&
         strcmp(kind, "FLOCK") == 0 && (!exclusive || strcmp(type, "WRITE") == 0) && major == major(st.st_dev) &&
         minor == minor(st.st_dev) && inode == st.st_ino;
}

bool IsNumber(const char* name) { return name[0] != '\0' && strspn(name, "0123456789") == strlen(name); }

// Whether one of the descriptors of process pid holds an flock on st.
bool SharesLock(const std::string& pid, const struct stat& st) {
  const std::string folder = "/proc/" + pid + "/fdinfo";
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool shares = false;
  for (const dirent* fd; !shares && (fd = readdir(fds)) != nullptr;) {
    if (!IsNumber(fd->d_name)) continue;
    std::ifstream info(folder + "/" + fd->d_name);
    int taker = 0;
    for (std::string line; !shares && std::getline(info, line);)
      shares = line.rfind("lock:", 0) == 0 && NamesFlock(line.c_str() + 5, st, false, &taker);
  }
  closedir(fds);
  return shares;
}

}  // namespace

pid_t FlockHolder(const struct stat& st, bool exclusive) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    int pid = 0;
    if (NamesFlock(line.c_str(), st, exclusive, &pid)) return pid;
  }
  return 0;
}

std::vector<pid_t> FlockKeepers(const struct stat& st, size_t most) {
  std::vector<pid_t> keepers;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return keepers;
  for (const dirent* entry; keepers.size() < most && (entry = readdir(proc)) != nullptr;) {
    if (IsNumber(entry->d_name) && SharesLock(entry->d_name, st))
      keepers.push_back(static_cast<pid_t>(atoi(entry->d_name)));
  }
  closedir(proc);
  return keepers;
}
