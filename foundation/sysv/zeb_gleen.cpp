// Orphan clean-up: key files, and their objects, of processes that ended.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/sysv/zeb_key.h"
#include "foundation/sysv/zeb_platform.h"
#include "foundation/process/zeb_identity.h"
#include "foundation/sysv/zeb_semaphore.h"
#include "foundation/sysv/zeb_shm.h"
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

// A set in use: a process of ours other than its maker has it open (the
// mark counts them, and the kernel takes back the count of one that ends),
// or a process waits on one of its semaphores (for an increase or for
// zero). A Lock that is held is held by its maker or by a process that has
// it open. Nobody's pid alone is judged: a pid that has gone to another
// process names no user of the set.
int IsInUse(int semid, const SetMark& mark) {
  return mark.users > 0 || SemHasWaiters(semid, mark.working + ZEB_SET_MARK_SEMAPHORES);
}

// An object that says it is ours goes only when its maker, as it names it
// with its start, no longer runs: the key file's creator, or a process of
// ours whose object lies under a colliding key.
int IsOrphanObject(int id, const ProcessIdentity& maker) {
  if (!IdentityRuns(maker)) return 1;
  ZEB_FLOW("IPC id %d was made by process %d, which runs; kept", id, static_cast<int>(maker.pid));
  return 0;
}

// Returns 1 when no set of the key file of inode file, which names creator,
// is keyed to key any more: none, or only one that does not say it is ours
// (keys take 16 bits of an inode, so it is another program's), one made
// under another key file, or one that a live process of ours made. A set
// whose mark another process changed is ours when the key file confirms
// the rest of it (IsSetOfKeyFile).
int RemoveSet(int32_t key, uint64_t file, const ProcessIdentity& creator) {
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
  SetMark mark;
  if (!ReadSetMark(semid, &mark) || !NamesFile(mark, file)) {
    if (!IsSetOfKeyFile(semid, creator, file, &mark)) {
      ZEB_FLOW("Semaphore id %d does not say that it is ours, of this key file; kept", semid);
      return 1;
    }
    ZEB_FLOW("Semaphore id %d has a changed mark that its key file confirms", semid);
  }
  if (!IsOrphanObject(semid, mark.maker)) return 1;
  if (IsInUse(semid, mark)) {
    ZEB_FLOW("Semaphore id %d is in use; kept", semid);
    return 0;
  }
  ZEB_FLOW("Deleting semaphore with semid = %d\n", semid);
  return semctl(semid, 0, IPC_RMID) == 0;
}

// Returns 1 when no segment of the key file of inode file, which names
// creator, is keyed to key any more, as for sets (IsSegmentOfKeyFile). An
// attached segment stays.
int RemoveSegment(int32_t key, uint64_t file, const ProcessIdentity& creator) {
  int shmid = shmget(key, 0, 0);
  if (shmid < 0) return errno == ENOENT;
  struct shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) != 0) return 0;
  if (!IsOurs(ds.shm_perm)) {
    ZEB_FLOW("Shared memory id %d belongs to another user; kept", shmid);
    return 0;
  }
  ProcessIdentity maker;
  unsigned long bytes = 0;
  if (!SegmentMaker(shmid, file, &maker)) {
    if (!IsSegmentOfKeyFile(shmid, creator, file, &bytes)) {
      ZEB_FLOW("Shared memory id %d does not say that it is ours, of this key file; kept", shmid);
      return 1;
    }
    ZEB_FLOW("Shared memory id %d has a changed mark that its key file confirms", shmid);
    maker = creator;
  }
  if (!IsOrphanObject(shmid, maker)) return 1;
  // Attachments are counted after the mark was read: a clean-up attaches
  // the segment for a moment to read it, so when clean-ups of processes
  // that let go of it meet, the last one to count finds it free.
  if (shmctl(shmid, IPC_STAT, &ds) != 0) return 0;
  if (ds.shm_nattch != 0) {
    ZEB_FLOW("Shared memory id %d is attached; kept", shmid);
    return 0;
  }
  ZEB_FLOW("deleting shared memory id: %d\n", shmid);
  return shmctl(shmid, IPC_RMID, nullptr) == 0;
}

// Removes the object keyed to a key file (whose identity is file, and which
// names creator) and, when no object of ours is left under its key, the
// file.
int RemoveKeyed(const char* path, const struct stat& file, Kind kind,
                const ProcessIdentity& creator) {
  if (kind == Kind::kSem)
    ZEB_FLOW("Deleting orphan Semaphore keyed to %s\n", path);
  else
    ZEB_FLOW("Deleting orphan Shm keyed to %s\n", path);
  int32_t key = KeyOfFile(file, KeyFileId);
  int gone = key < 1 || (kind == Kind::kSem ? RemoveSet(key, file.st_ino, creator)
                                             : RemoveSegment(key, file.st_ino, creator));
  return gone && unlink(path) == 0;
}

int GleenOne(const char* path, Kind kind) {
  struct stat file;
  int fd = OpenKeyFile(path, &file);
  if (fd < 0) return 0;
  ProcessIdentity creator;
  if (!ReadIdentity(fd, &creator)) creator = ProcessIdentity{};
  close(fd);
  return RemoveKeyed(path, file, kind, creator);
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
    if (IsOrphan(creator)) RemoveKeyed(path.c_str(), file, kind, creator);
  }
  closedir(dir);
}
