// Helpers of the foundation's tests: a captured trace, a temporary folder for
// the framework log, a child process whose standard error is kept and one
// that ends as if killed.
#ifndef ZEB_TESTS_FOUNDATION_TEST_SUPPORT_H_
#define ZEB_TESTS_FOUNDATION_TEST_SUPPORT_H_

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fep/trc1.h"
#include "platform/jol/uvo_log.h"

// Turns on every trace of the units whose component begins with prefix and
// keeps the records, while it exists. The default store stays quiet.
class TraceCapture {
 public:
  explicit TraceCapture(const char* prefix = "ZEB") {
    TRC1_SetStoreClass("FEP_TRC1", 8, 0);
    TRC1_RegisterStore("CAPTURE", 7, this, Write, -1);
    TRC1_NewFilter(&filter_, TRC1_LEVEL_ALL,
                   {prefix, static_cast<unsigned>(strlen(prefix)), 0}, 1, 0, nullptr);
  }
  ~TraceCapture() {
    TRC1_SuspendFilter(filter_);
    TRC1_SetStoreClass("CAPTURE", 7, 0);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> Records() {
    std::lock_guard<std::mutex> hold(mutex_);
    return records_;
  }
  // True when a record ends with text.
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& r : records_) {
      if (r.size() >= text.size() && r.compare(r.size() - text.size(), text.size(), text) == 0)
        return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    records_.clear();
  }
  // Calls look with each record as it is traced, on the tracing thread.
  void Watch(std::function<void(const std::string&)> look) {
    std::lock_guard<std::mutex> hold(mutex_);
    look_ = std::move(look);
  }

 private:
  static void Write(void* handle, char* text, unsigned length, ...) {
    auto* self = static_cast<TraceCapture*>(handle);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->records_.emplace_back(text, length);
    if (self->look_) self->look_(self->records_.back());
  }
  std::function<void(const std::string&)> look_;
  TRC1_FilterHandle filter_ = -1;
  std::mutex mutex_;
  std::vector<std::string> records_;
};

// A temporary folder that holds the framework log (QNUVO_LOG_PATH) and is
// removed with everything in it.
class TempLogFolder {
 public:
  TempLogFolder() {
    std::string pattern = std::filesystem::temp_directory_path() / "zebtest.XXXXXX";
    path_ = mkdtemp(pattern.data());
    setenv("QNUVO_LOG_PATH", path_.c_str(), 1);
  }
  ~TempLogFolder() {
    unsetenv("QNUVO_LOG_PATH");
    std::filesystem::remove_all(path_);
  }
  TempLogFolder(const TempLogFolder&) = delete;
  TempLogFolder& operator=(const TempLogFolder&) = delete;

  // Lines of the framework log, each without its leading date and time.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(QNUVO_log_file());
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
    return lines;
  }

 private:
  std::string path_;
};

// Runs body in a child process that then ends at once with _exit(0), as a
// killed process would: no exit handler, nothing flushed.
inline void RunKilledAgent(const std::function<void()>& body) {
  const pid_t agent = fork();
  if (agent == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(agent, &status, 0), agent);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs body in a child process that then ends with exit(0), so that exit
// handlers run. Returns what the child wrote to standard error.
inline std::string RunInChild(const std::function<void()>& body) {
  char name[] = "/tmp/zebstderr.XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, STDERR_FILENO);
    body();
    exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "\n<child failed>";
  return text;
}

#endif  // ZEB_TESTS_FOUNDATION_TEST_SUPPORT_H_
