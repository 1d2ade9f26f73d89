// Reading a file of /proc, whose process may end while it is read.
#include "platform/jol/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace jol {

std::string ReadWhole(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

}  // namespace jol
