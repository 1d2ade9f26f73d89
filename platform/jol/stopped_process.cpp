// Whether a process that a client waits for stays stopped.
#include "platform/jol/stopped_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jol {

bool ProcessStopped(pid_t pid) {
  if (pid <= 0) return false;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // The state follows the command name, which is in parentheses and may
  // hold any character: the last ')' ends it.
  const char* nameEnd = strrchr(text, ')');
  return nameEnd != nullptr && nameEnd[1] == ' ' && nameEnd[2] == 'T';
}

std::string ContinueAdvice(pid_t pid) {
  return "continue it with kill -CONT " + std::to_string(pid) +
         ", or with fg in the shell that started it";
}

bool StoppedWatch::StayedStopped() {
  const auto now = std::chrono::steady_clock::now();
  if (!ProcessStopped(pid_)) {
    since_.reset();
    return false;
  }
  if (!since_) since_ = now;
  return now - *since_ >= kStoppedGiveUp;
}

}  // namespace jol
