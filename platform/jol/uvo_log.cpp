// The framework log file and UVO_CopyUnpad.
#include "platform/jol/uvo_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/settings/settings.h"

namespace {

std::mutex log_mutex;

// Writes all of text to fd; a short write is retried, an error fails.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string QNUVO_log_file() {
  std::string path = SettingText("QNUVO_LOG_PATH", ".");
  if (path.back() != '/') path += '/';
  return path + program_invocation_short_name + ".log";
}

int QNUVO_insert_log(const char* msgid, const char* text, const char* detail) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc;
  gmtime_r(&now.tv_sec, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);

  std::string line = std::string(stamp) + " " + (msgid ? msgid : "") + " " +
                     (text ? text : "");
  if (detail && *detail) line += std::string(" ") + detail;
  line += '\n';

  std::lock_guard<std::mutex> hold(log_mutex);
  // Never through a link, never blocked by a FIFO, never into a file that
  // another user owns.
  int fd = open(QNUVO_log_file().c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
  if (fd < 0) return -1;
  struct stat file;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  bool ok = WriteAll(fd, line);
  close(fd);
  return ok ? 0 : -1;
}

void UVO_CopyUnpad(char* out, const char* field, int n) {
  int len = 0;
  while (len < n && field[len] != '\0') ++len;
  while (len > 0 && field[len - 1] == ' ') --len;
  memcpy(out, field, static_cast<size_t>(len));
  out[len] = '\0';
}
