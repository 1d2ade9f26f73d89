// The holder of an flock, from /proc/locks.
#include "foundation/process/zeb_flock_holder.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

pid_t FlockHolder(const struct stat& st, bool exclusive) {
  // "ID: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE START END"; a waiter's
  // line has "->" after its ID and is skipped by the kind.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    char kind[16], type[16];
    int pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (sscanf(line.c_str(), "%*d: %15s %*s %15s %d %x:%x:%lu", kind, type, &pid, &major, &minor,
               &inode) == 6 &&
        strcmp(kind, "FLOCK") == 0 && (!exclusive || strcmp(type, "WRITE") == 0) && major == major(st.st_dev) &&
        minor == minor(st.st_dev) && inode == st.st_ino)
      return pid;
  }
  return 0;
}
