// Helpers of the System V tests: a fixture that gives each test a key-file
// prefix and an ftok project id of its own and checks that the test leaves
// no key file and no IPC object behind; child processes with a pipe to talk
// to them; a capture of trace records.
#ifndef ZEB_TESTS_SYSV_SYSV_TEST_SUPPORT_H_
#define ZEB_TESTS_SYSV_SYSV_TEST_SUPPORT_H_

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/zeb_key.h"
#include "foundation/zeb_platform.h"
#include "platform/fep/trc1.h"

// The System V objects of the host whose key carries project id (the top
// byte), as "sem <key>" and "shm <key>".
inline std::set<std::string> IpcObjectsOf(int id) {
  std::set<std::string> found;
  for (const char* kind : {"sem", "shm"}) {
    std::ifstream in(std::string("/proc/sysvipc/") + kind);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      long long key = 0;
      if (!(fields >> key) || key == 0) continue;
      if ((static_cast<uint32_t>(key) >> 24) == static_cast<uint32_t>(id))
        found.insert(std::string(kind) + " " + std::to_string(key));
    }
  }
  return found;
}

// Removes the objects of IpcObjectsOf(id) that were not there before.
inline void RemoveIpcObjects(int id, const std::set<std::string>& keep) {
  for (const std::string& object : IpcObjectsOf(id)) {
    if (keep.count(object) != 0) continue;
    key_t key = static_cast<key_t>(std::stoll(object.substr(4)));
    if (object.compare(0, 3, "sem") == 0) {
      int semid = semget(key, 0, 0);
      if (semid >= 0) semctl(semid, 0, IPC_RMID);
    } else {
      int shmid = shmget(key, 0, 0);
      if (shmid >= 0) shmctl(shmid, IPC_RMID, nullptr);
    }
  }
}

// Each test runs with its own prefix ZEB_KEYFILEPREFIX and project id Id
// (distinct per test program, so that parallel programs do not see each
// other's objects), after PlatformInitialize. At its end no key file of the
// prefix and no new object of the project id may remain; whatever remains is
// reported and removed.
template <int Id>
class SysvTest : public ::testing::Test {
 protected:
  static constexpr int kKeyFileId = Id;

  void SetUp() override {
    static int counter = 0;
    name_ = "zs" + std::to_string(getpid()) + "x" + std::to_string(++counter);
    setenv("ZEB_KEYFILEPREFIX", name_.c_str(), 1);
    setenv("ZEB_KEYFILEID", std::to_string(Id).c_str(), 1);
    std::string pattern = std::filesystem::temp_directory_path() / "zebsysv.XXXXXX";
    folder_ = mkdtemp(pattern.data());
    setenv("QNUVO_LOG_PATH", folder_.c_str(), 1);
    setenv("BRUMEL_VESK_HOME", folder_.c_str(), 1);
    before_ = IpcObjectsOf(Id);
    ASSERT_EQ(PlatformInitialize("sysv_test", 1), 0u);
  }

  void TearDown() override {
    std::vector<std::string> files = KeyFiles();
    EXPECT_TRUE(files.empty()) << "key file left: " << files.front();
    for (const std::string& f : files) unlink(f.c_str());
    std::set<std::string> after = IpcObjectsOf(Id);
    EXPECT_EQ(after, before_);
    RemoveIpcObjects(Id, before_);
    std::filesystem::remove_all(folder_);
    unsetenv("ZEB_KEYFILEPREFIX");
    unsetenv("ZEB_KEYFILEID");
  }

  // "/tmp/<prefix>": the start of every key-file path of the test.
  std::string Stem() const { return std::string(ZEB_KEY_DIRECTORY) + "/" + KeyFilePrefix; }
  // A folder of the test's own, removed at its end.
  const std::string& Folder() const { return folder_; }

  // Paths under /tmp whose names begin with the test's prefix value.
  std::vector<std::string> KeyFiles() const {
    std::vector<std::string> paths;
    DIR* dir = opendir(ZEB_KEY_DIRECTORY);
    for (const struct dirent* e; dir != nullptr && (e = readdir(dir)) != nullptr;) {
      if (strncmp(e->d_name, name_.c_str(), name_.size()) == 0)
        paths.push_back(std::string(ZEB_KEY_DIRECTORY) + "/" + e->d_name);
    }
    if (dir != nullptr) closedir(dir);
    return paths;
  }

 private:
  std::string name_;
  std::string folder_;
  std::set<std::string> before_;
};

// A one-way pipe to pass single bytes between a parent and its child.
class Channel {
 public:
  Channel() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Channel() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void Send(char c = 'x') {
    ssize_t n = write(fds_[1], &c, 1);
    (void)n;
  }
  // The next byte; 0 when the writing side has gone.
  char Receive() {
    char c = 0;
    ssize_t n;
    do {
      n = read(fds_[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? c : 0;
  }

 private:
  int fds_[2];
};

// Runs body in a child process, which ends with body's result through _exit
// (no destructors or exit handlers of the parent's objects run there).
inline pid_t StartChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// Waits for a child; its exit status, or 128 + signal.
inline int JoinChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The id of a process that has ended and been reaped.
inline pid_t EndedPid() {
  pid_t pid = StartChild([] { return 0; });
  JoinChild(pid);
  return pid;
}

// Keeps the trace records of the units whose component begins with prefix
// while it exists; the default store stays quiet.
class TraceRecords {
 public:
  explicit TraceRecords(const char* prefix) {
    TRC1_SetStoreClass("FEP_TRC1", 8, 0);
    TRC1_RegisterStore("SYSVTEST", 8, this, Write, -1);
    TRC1_NewFilter(&filter_, TRC1_LEVEL_ALL, {prefix, static_cast<unsigned>(strlen(prefix)), 0},
                   1, 0, nullptr);
  }
  ~TraceRecords() {
    TRC1_SuspendFilter(filter_);
    TRC1_SetStoreClass("SYSVTEST", 8, 0);
  }
  TraceRecords(const TraceRecords&) = delete;
  TraceRecords& operator=(const TraceRecords&) = delete;

  // True when a record contains text.
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& r : records_) {
      if (r.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void Write(void* handle, char* text, unsigned length, ...) {
    auto* self = static_cast<TraceRecords*>(handle);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->records_.emplace_back(text, length);
  }
  TRC1_FilterHandle filter_ = -1;
  std::mutex mutex_;
  std::vector<std::string> records_;
};

// Writes text into a new file of ours at path.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The key that a key file at path gives with the test's project id.
inline int32_t KeyOfPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? KeyOfFile(st, KeyFileId) : -1;
}

#endif  // ZEB_TESTS_SYSV_SYSV_TEST_SUPPORT_H_
