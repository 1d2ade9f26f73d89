// Helpers of the System V tests: a fixture that gives each test a key-file
// prefix and an ftok project id of its own and checks that the test leaves
// none of its key files and IPC objects behind; child processes with a pipe
// to talk to them; a capture of trace records; identities in key files and
// objects marked as a maker of ours leaves them.
#ifndef ZEB_TESTS_SYSV_SYSV_TEST_SUPPORT_H_
#define ZEB_TESTS_SYSV_SYSV_TEST_SUPPORT_H_

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/sysv/zeb_key.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/sysv/zeb_shm.h"
#include "platform/fep/trc1.h"
#include "tests/support/ipc_objects.h"
#include "tests/support/key_file_id.h"

// The key that a key file at path gives with the test's project id.
inline int32_t KeyOfPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? KeyOfFile(st, KeyFileId) : -1;
}

// Each test runs with its own prefix ZEB_KEYFILEPREFIX and the project id
// that its process holds (FixtureKeyFileId: no other test process of the
// host keys with it meanwhile), after PlatformInitialize. A test owns the
// objects under its own key files and the objects that its process and its
// forked children create; at its end none of them and no key file of the
// prefix may remain. Whatever remains is reported and removed; other suites
// on the host are left alone.
class SysvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = NewKeyFilePrefix("zs", "x");
    setenv("ZEB_KEYFILEPREFIX", name_.c_str(), 1);
    setenv("ZEB_KEYFILEID", std::to_string(FixtureKeyFileId()).c_str(), 1);
    std::string pattern = std::filesystem::temp_directory_path() / "zebsysv.XXXXXX";
    folder_ = mkdtemp(pattern.data());
    setenv("QNUVO_LOG_PATH", folder_.c_str(), 1);
    setenv("BRUMEL_VESK_HOME", folder_.c_str(), 1);
    created_ = std::make_unique<CreatedObjects>(folder_ + ".objects");
    ASSERT_EQ(PlatformInitialize("sysv_test", 1), 0u);
  }

  void TearDown() override {
    std::vector<std::string> files = KeyFiles();
    EXPECT_TRUE(files.empty()) << "key file left: " << files.front();
    for (const std::string& f : files) {
      RemoveObjectsOfKey(KeyOfPath(f));
      unlink(f.c_str());
    }
    for (const CreatedObject& object : created_->Left()) {
      ADD_FAILURE() << object.Name() << " left";
      object.Remove();
    }
    created_.reset();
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
  std::unique_ptr<CreatedObjects> created_;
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
  // The next byte, waiting at most seconds; 0 when none came by then or
  // the writing side has gone.
  char ReceiveWithin(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      struct pollfd ready = {fds_[0], POLLIN, 0};
      const int n = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (n > 0) return Receive();
      if (n == 0 || errno != EINTR) return 0;
    }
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

// The start of process pid in clock ticks since the boot (/proc/PID/stat,
// field 22); 0 when it cannot be read.
inline unsigned long long StartTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field.empty() ? 0 : std::stoull(field);
}

// The first 16 hexadecimal digits of the boot id: the boot that identities
// name.
inline std::string BootText() {
  std::string boot;
  for (char c : ReadFile("/proc/sys/kernel/random/boot_id"))
    if (isxdigit(static_cast<unsigned char>(c)) && boot.size() < 16) boot += c;
  return boot;
}
inline uint64_t Boot() { return std::stoull(BootText(), nullptr, 16); }

// What a key file holds that names process pid of this boot that started
// start clock ticks after it.
inline std::string IdentityText(pid_t pid, unsigned long long start) {
  return std::to_string(pid) + " " + std::to_string(start) + " " + BootText() + "\n";
}

// What a key file holds that names the running process pid: its pid, its
// start and the boot.
inline std::string KeyText(pid_t pid) { return IdentityText(pid, StartTicks(pid)); }

// Marks the set id of working semaphores and a mark's as a maker of ours
// leaves it (the layout of zeb_semaphore.h, built here): kind, a maker of
// pid that started start clock ticks after the boot, made under the key
// file of inode file, and no users. 0, or -1.
inline int MarkPlantedSet(int id, unsigned short working, SetKind kind, pid_t pid,
                          unsigned long long start, unsigned long long file = 0) {
  std::vector<unsigned short> values(working, 0);
  for (unsigned long long word : {static_cast<unsigned long long>(kind),
                                  static_cast<unsigned long long>(pid) & 0x7fff,
                                  static_cast<unsigned long long>(pid) >> 15, start & 0x7fff,
                                  start >> 15 & 0x7fff, start >> 30 & 0x7fff, file & 0x7fff,
                                  file >> 15 & 0x7fff, file >> 30 & 0x7fff, 0ull})
    values.push_back(static_cast<unsigned short>(word));
  return semctl(id, 0, SETALL, values.data());
}

// A set under key marked so, without that maker. Its id, or -1.
inline int PlantMarkedSet(int32_t key, unsigned short working, SetKind kind, pid_t pid,
                          unsigned long long start, unsigned long long file = 0) {
  const int id = semget(key, working + ZEB_SET_MARK_SEMAPHORES, IPC_CREAT | IPC_EXCL | 0660);
  if (id < 0) return -1;
  if (MarkPlantedSet(id, working, kind, pid, start, file) == 0) return id;
  semctl(id, 0, IPC_RMID);
  return -1;
}

// A segment under key whose users have bytes, made by a child process that
// has ended since (*maker), marked as its own made under the key file of
// inode file (the layout of zeb_shm.h, built here) when marked is set. Its
// id, or -1.
inline int PlantSegment(int32_t key, unsigned long bytes, bool marked, pid_t* maker,
                        uint64_t file = 0) {
  const unsigned long at = (bytes + ZEB_SEGMENT_MARK_ALIGN - 1) / ZEB_SEGMENT_MARK_ALIGN *
                           ZEB_SEGMENT_MARK_ALIGN;
  const pid_t child = fork();
  if (child == 0) {
    const int id = shmget(key, at + sizeof(SegmentMark), IPC_CREAT | IPC_EXCL | 0660);
    void* address = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (address == reinterpret_cast<void*>(-1)) _exit(1);
    const unsigned long long start = StartTicks(getpid());
    const uint64_t boot = Boot();
    const SegmentMark mark = {ZEB_SEGMENT_MARK,
                              static_cast<uint32_t>(bytes),
                              getpid(),
                              static_cast<uint32_t>(start),
                              static_cast<uint32_t>(start >> 32),
                              static_cast<uint32_t>(boot),
                              static_cast<uint32_t>(boot >> 32),
                              static_cast<uint32_t>(file)};
    if (marked) memcpy(static_cast<char*>(address) + at, &mark, sizeof mark);
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  *maker = child;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? shmget(key, 0, 0) : -1;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

#endif  // ZEB_TESTS_SYSV_SYSV_TEST_SUPPORT_H_
