// Orphan clean-up: key files, and their objects, of processes that ended.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/sysv/zeb_key.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/process/zeb_identity.h"
#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.gleen")

namespace {

union semun {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

enum class Kind { kSem, kShm };

int IsOurs(const struct ipc_perm& perm) {
  return perm.uid == geteuid() && perm.cuid == geteuid();
}


// Opens a key file without following a link or blocking on a FIFO. Returns
// the descriptor, or -1 when it cannot be opened or is not a regular file
// of ours.
int OpenKeyFile(const char* path, struct stat* file) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ZEB_FLOW("Failed to open file %s, errno = %d", path, errno);
    return -1;
  }
  if (fstat(fd, file) != 0 || !S_ISREG(file->st_mode) || file->st_uid != geteuid()) {
    ZEB_FLOW("%s is not a regular file of ours", path);
    close(fd);
    return -1;
  }
  return fd;
}

// The creator has ended: no process of its identity runs (a zombie that
// its parent has not reaped yet no longer uses its objects). A key file
// that names this process's pid names an earlier process with that pid
// unless it names this one's start; one without a start (of an earlier
// version) is this process's only once it has written a key file.
int IsOrphan(const ProcessIdentity& creator) {
  if (creator.pid == getpid())
    return creator.HasStart() ? !(creator == OwnIdentity()) : !HasWrittenKeyFile();
  if (IdentityRuns(creator)) return 0;
  ZEB_FLOW("Process %d has ended", static_cast<int>(creator.pid));
  return 1;
}

// A set in use: a process waits on one of its semaphores (for an increase
// or for zero), or a semaphore with a count had its last operation from a
// live process (a Lock that is held, or a Notify still in use). Keys take
// 16 bits of an inode, so the set under an orphan's key may be another
// program's.
int IsInUse(int semid, unsigned long count) {
  if (SemHasWaiters(semid, count)) return 1;
  for (unsigned long i = 0; i < count; ++i) {
    int value = semctl(semid, static_cast<int>(i), GETVAL);
    int pid = semctl(semid, static_cast<int>(i), GETPID);
    if (value > 0 && IsPidActive(pid)) return 1;
  }
  return 0;
}

// Returns 1 when no set is keyed to key any more.
int RemoveSet(int32_t key) {
  int semid = semget(key, 0, 0);
  if (semid < 0) return errno == ENOENT;
  struct semid_ds ds;
  union semun arg;
  arg.buf = &ds;
  if (semctl(semid, 0, IPC_STAT, arg) != 0) return 0;
  if (!IsOurs(ds.sem_perm)) {
    ZEB_FLOW("Semaphore id %d belongs to another user; kept", semid);
    return 0;
  }
  if (IsInUse(semid, ds.sem_nsems)) {
    ZEB_FLOW("Semaphore id %d is in use; kept", semid);
    return 0;
  }
  ZEB_FLOW("Deleting semaphore with semid = %d\n", semid);
  return semctl(semid, 0, IPC_RMID) == 0;
}

// Returns 1 when no segment that the key file's creator made is keyed to
// key any more. Keys take 16 bits of an inode: a segment that another
// process made under the key is another program's, and stays.
int RemoveSegment(int32_t key, pid_t creator) {
  int shmid = shmget(key, 0, 0);
  if (shmid < 0) return errno == ENOENT;
  struct shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) != 0) return 0;
  if (creator != 0 && ds.shm_cpid != creator) {
    ZEB_FLOW("Shared memory id %d was made by process %d, not the key file's; kept", shmid,
             static_cast<int>(ds.shm_cpid));
    return 1;
  }
  if (!IsOurs(ds.shm_perm)) {
    ZEB_FLOW("Shared memory id %d belongs to another user; kept", shmid);
    return 0;
  }
  if (ds.shm_nattch != 0) {
    ZEB_FLOW("Shared memory id %d is attached; kept", shmid);
    return 0;
  }
  ZEB_FLOW("deleting shared memory id: %d\n", shmid);
  return shmctl(shmid, IPC_RMID, nullptr) == 0;
}

// Removes the object keyed to a key file (whose identity is file, whose
// creator is creator, 0 when not known) and, when no object of ours is left
// under its key, the file.
int RemoveKeyed(const char* path, const struct stat& file, pid_t creator, Kind kind) {
  if (kind == Kind::kSem)
    ZEB_FLOW("Deleting orphan Semaphore keyed to %s\n", path);
  else
    ZEB_FLOW("Deleting orphan Shm keyed to %s\n", path);
  int32_t key = KeyOfFile(file, KeyFileId);
  int gone = key < 1 || (kind == Kind::kSem ? RemoveSet(key) : RemoveSegment(key, creator));
  return gone && unlink(path) == 0;
}

int GleenOne(const char* path, Kind kind) {
  struct stat file;
  int fd = OpenKeyFile(path, &file);
  if (fd < 0) return 0;
  ProcessIdentity creator;
  const pid_t pid = ReadIdentity(fd, &creator) ? creator.pid : 0;
  close(fd);
  return RemoveKeyed(path, file, pid, kind);
}

// The kind of a key-file name of the prefix: <prefix>.sem.<rest>,
// <prefix>.shm or <prefix>.shm.<rest>. 0 for any other name.
int KindOfName(const char* name, Kind* kind) {
  size_t length = strlen(KeyFilePrefix);
  if (strncmp(name, KeyFilePrefix, length) != 0) return 0;
  const char* rest = name + length;
  if (strncmp(rest, ".sem.", 5) == 0) {
    *kind = Kind::kSem;
    return 1;
  }
  if (strcmp(rest, ".shm") == 0 || strncmp(rest, ".shm.", 5) == 0) {
    *kind = Kind::kShm;
    return 1;
  }
  return 0;
}

}  // namespace

int GleenSem(const char* path) { return GleenOne(path, Kind::kSem); }

int GleenShm(const char* path) { return GleenOne(path, Kind::kShm); }

void Gleen() {
  ZEB_ENTRY("Gleen");
  if (KeyFilePrefix == nullptr) return;
  DIR* dir = opendir(ZEB_KEY_DIRECTORY);
  if (dir == nullptr) {
    ZEB_FLOW("Failed to open %s, errno = %d", ZEB_KEY_DIRECTORY, errno);
    return;
  }
  for (const struct dirent* entry; (entry = readdir(dir)) != nullptr;) {
    Kind kind;
    if (!KindOfName(entry->d_name, &kind)) continue;
    ZEB_FLOW("Comparing filename %s against prefix %s", entry->d_name, KeyFilePrefix);
    std::string path = std::string(ZEB_KEY_DIRECTORY) + "/" + entry->d_name;
    struct stat file;
    int fd = OpenKeyFile(path.c_str(), &file);
    if (fd < 0) continue;
    ProcessIdentity creator;
    const bool named = ReadIdentity(fd, &creator);
    close(fd);
    if (!named) {
      ZEB_FLOW("%s holds no process identity; kept", path.c_str());
      continue;
    }
    if (IsOrphan(creator)) RemoveKeyed(path.c_str(), file, creator.pid, kind);
  }
  closedir(dir);
}
