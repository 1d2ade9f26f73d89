// What a test owns of the host's System V objects: the objects under the
// key of a key file of its own, and the objects that the Keys of the test
// process and of its forked children create, noted as they are created.
// Other suites run beside the test on the same host with the same project
// ids; their objects are never looked at or removed.
#ifndef ZEB_TESTS_SUPPORT_IPC_OBJECTS_H_
#define ZEB_TESTS_SUPPORT_IPC_OBJECTS_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/sysv/zeb_key.h"
#include "tests/support/host_claim.h"

// The key files of prefix under /tmp.
inline std::vector<std::string> KeyFilesOf(const std::string& prefix) {
  std::vector<std::string> files;
  if (DIR* dir = opendir("/tmp")) {
    while (dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).rfind(prefix + "_", 0) == 0)
        files.push_back(std::string("/tmp/") + entry->d_name);
    }
    closedir(dir);
  }
  return files;
}

// A key-file prefix of the test's own: stem, this process's id, separator
// and a number. Process ids come round again soon on a busy host, and a
// process that was killed or aborted leaves its key files and objects: a
// prefix that key files already have is passed over, so that what they key
// is never taken for the test's. A process of another pid namespace may
// have the same id at the same time: the process holds each prefix that it
// takes as a name of the host (ClaimHostName) for the rest of its life, and
// passes over those that another process holds.
inline std::string NewKeyFilePrefix(const std::string& stem, const std::string& separator) {
  static std::atomic<int> made{0};
  std::string prefix;
  for (;;) {
    prefix = stem + std::to_string(getpid()) + separator + std::to_string(++made);
    const int claim = ClaimHostName("key-file-prefix-" + prefix);
    if (claim < 0 && errno == EADDRINUSE) continue;
    if (KeyFilesOf(prefix).empty()) break;  // the claim stays open
    if (claim >= 0) close(claim);
  }
  return prefix;
}

// Removes the semaphore set and the segment under key, the key of an
// existing key file of the test's own.
inline void RemoveObjectsOfKey(key_t key) {
  if (key == -1) return;
  if (int id = semget(key, 0, 0); id >= 0) semctl(id, 0, IPC_RMID);
  if (int id = shmget(key, 0, 0); id >= 0) shmctl(id, IPC_RMID, nullptr);
}

// One object a Key created: a segment or a semaphore set, its id and key.
struct CreatedObject {
  bool segment;
  int id;
  key_t key;

  // True while the object still exists; an id that now belongs to an
  // object under another key is not this one.
  bool Exists() const {
    if (segment) {
      shmid_ds data;
      return shmctl(id, IPC_STAT, &data) == 0 && data.shm_perm.__key == key;
    }
    semid_ds data;
    return semctl(id, 0, IPC_STAT, &data) == 0 && data.sem_perm.__key == key;
  }
  void Remove() const {
    if (segment)
      shmctl(id, IPC_RMID, nullptr);
    else
      semctl(id, 0, IPC_RMID);
  }
  std::string Name() const {
    return (segment ? "segment " : "semaphore set ") + std::to_string(id);
  }
};

// Notes every object that a Key of this process, or of a child it forks,
// creates while it exists, in a file (appends of one short line each, so
// that processes do not mix their lines).
class CreatedObjects {
 public:
  explicit CreatedObjects(const std::string& file) : file_(file) {
    fd_ = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    keyObjectWatcher = Note;
  }
  ~CreatedObjects() {
    keyObjectWatcher = nullptr;
    close(fd_);
    fd_ = -1;
    unlink(file_.c_str());
  }
  CreatedObjects(const CreatedObjects&) = delete;
  CreatedObjects& operator=(const CreatedObjects&) = delete;

  // The noted objects that still exist.
  std::vector<CreatedObject> Left() const {
    std::vector<CreatedObject> left;
    std::ifstream in(file_);
    CreatedObject object;
    for (int segment; in >> segment >> object.id >> object.key;) {
      object.segment = segment != 0;
      if (object.Exists()) left.push_back(object);
    }
    return left;
  }

 private:
  static void Note(const KeyRecord& key, int id) {
    char line[48];
    int length = snprintf(line, sizeof line, "%d %d %d\n", IsSegmentKeyType(key.type), id, key.key);
    if (fd_ >= 0 && write(fd_, line, length) != length) perror("noting a created object");
  }

  static inline int fd_ = -1;
  std::string file_;
};

#endif  // ZEB_TESTS_SUPPORT_IPC_OBJECTS_H_
