// The lock file of a primary audit log: "<log>.zebulock" beside the log (the
// file a symbolic link at the log's path names), a
// small file that every appender and rewriter of the log maps. It holds the
// lock that orders every change to the log, a process-shared robust mutex
// that costs no system call while nobody else holds it, and what the last
// appender left: which file it wrote and where the records end there, and a
// generation that every replacement of the log by one of its writers bumps.
// An appender that finds both as it left them knows the log's end without
// looking at the file.
//
// A holder that died while it held the lock (inside its append) leaves the
// next holder, whoever it is, to mark what it left unknown: a new
// generation, no known end. Every appender then looks at the file's end and
// cuts a partial record back before it writes (audit_log_end.h).
//
// The file's content lives only while some process maps it: each user holds
// a shared OFD lock on byte 1 while it has the file open, and the one that
// finds nobody holding it (the first after a reboot, or after every user
// ended) makes the content anew, under an exclusive OFD lock on byte 0 that
// orders the openers. So a mutex that a crashed machine left locked never
// blocks anyone. Its blocks are reserved before it is mapped, so that a full
// file system refuses the open (ENOSPC) rather than fault on the first
// touch, and each use checks first that the file is still whole and linked:
// one cut short, removed or replaced under its users is refused (ESTALE)
// and its users open the file at the path again, where the first to come
// makes a short file whole and its content anew.
//
// A holder may be stopped (a signal, a debugger, a frozen cgroup): every
// wait for the lock, and for the file's opening, ends at the bound of
// audit_append_lock.h with ETIMEDOUT, naming the holder's process where the
// file says it (a holder writes its process id beside the mutex). A user
// whose wait passed the bound is refused at once while the same holder
// keeps the lock, and waits again once another has it. A waiter looks at
// the file between short waits, so that one cut short (which destroys the
// mutex and wakes nobody), removed or replaced ends its wait as a release
// would; a copy of the file put back that names the waiting process as the
// holder, though it holds nothing, is removed by it, as a removal by hand.
//
// Whoever replaces the content (a file cut short or of another layout) or
// makes a new lock file (one removed or renamed) while other processes use
// the log's lock, an earlier content or an earlier file, cannot know
// whether one of them is inside its append: each user holds a shared OFD
// lock on one byte of the log, far past its end, while it has a lock file
// open. The content is then made with a mark that records of those users
// may be in flight, and the next appender that finds a record cut at the
// end watches it grow whole before it would cut it; a writer held up past
// that inside its record finishes it only into a log that still ends with
// its part (audit_log_end.h).
//
// It is made with the log's group (and, by root, the log's owner) and with
// read and write for every class of user that may write the log, so that
// whoever may append to the log may take its lock; a maker outside the
// log's group, or other than its owner, names in the file's access list the
// log's owner and group where they may write it.
//
// Only a log on a local file system known to order every process that
// appends to it through this one host's memory has a lock file. On any
// other (network, cluster, FUSE, stacked or unknown ones) its appenders keep
// the OFD lock on the log (audit_append_lock.h), which the file system's
// lock manager carries to every host.
//
// Header only: the audit plug-ins and the audit-log utility share it.
#ifndef ZEB_AUDITSVC_AUDIT_LOG_LOCK_H_
#define ZEB_AUDITSVC_AUDIT_LOG_LOCK_H_

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "auditsvc/audit_append_lock.h"

// The layout of the lock file. A file of another layout is made anew when
// nobody maps it, and refused while somebody does.
struct AuditLockShared {
  char magic[8];        // "ZEBULCK1"
  uint32_t layout;      // sizeof(AuditLockShared)
  uint32_t holder;      // the process that holds the mutex; 0: none or not known
  uint64_t generation;  // bumped by every replacement of the log by its writers
  uint64_t device;      // the log file that end describes; 0 and 0: none
  uint64_t inode;
  uint64_t end;         // where that file's records end after the last append
  pthread_mutex_t mutex;

  bool describes(dev_t dev, ino_t ino) const {
    return (device != 0 || inode != 0) && device == uint64_t(dev) && inode == uint64_t(ino);
  }
  // After an append to the file (dev, ino) that left its records ending at
  // at. A writer that finds the log another file than the last one did
  // tells the others by a new generation.
  void appended(dev_t dev, ino_t ino, uint64_t at) {
    if (!describes(dev, ino)) ++generation;
    device = uint64_t(dev);
    inode = uint64_t(ino);
    end = at;
  }
  // The end is no longer known: the next appender looks at the file.
  void forget() { device = inode = 0; }
  // Nothing that an appender remembers holds any longer (the log was
  // replaced, or a holder died inside its change): every appender looks at
  // the path and the file before it writes again.
  void unknown() {
    ++generation;
    forget();
  }
  // The content was made anew while others used an earlier one: the end is
  // not known, and a record cut at the end may still be being written.
  void unknownWithWritesInFlight() {
    device = 0;
    inode = kWritesInFlight;
  }
  bool writesMayBeInFlight() const { return device == 0 && inode == kWritesInFlight; }

  static constexpr uint64_t kWritesInFlight = 1;  // as inode of device 0, which names no file
};

// Until when an appender that finds a record cut at the end of the log
// watches it before it would cut it: while the lock's state says that
// records may be in flight, the bound of a wait from now; else 0, no watch.
inline int64_t auditWatchUntil(const AuditLockShared* shared) {
  return shared != nullptr && shared->writesMayBeInFlight() ? auditMonotonicNanos() + auditLockWaitNanos() : 0;
}

// Where the records of the file (dev, ino) are known to end: as the last
// appender left them when it wrote that file, else as this writer did
// (ownEnd). shared is null without a lock file.
inline uint64_t auditKnownEnd(const AuditLockShared* shared, dev_t dev, ino_t ino, uint64_t ownEnd) {
  return shared != nullptr && shared->describes(dev, ino) ? shared->end : ownEnd;
}
static_assert(offsetof(AuditLockShared, layout) == 8);
static_assert(offsetof(AuditLockShared, holder) == 12);
static_assert(offsetof(AuditLockShared, generation) == 16);
static_assert(offsetof(AuditLockShared, device) == 24);
static_assert(offsetof(AuditLockShared, inode) == 32);
static_assert(offsetof(AuditLockShared, end) == 40);
static_assert(offsetof(AuditLockShared, mutex) == 48);
static_assert(sizeof(AuditLockShared) == 88);

class AuditAppendHold;

// The words that a refusal at the bound of a wait says of the holder.
inline std::string auditHolderText(pid_t holder) {
  std::string text = holder > 0 ? "held by process " + std::to_string(holder) : std::string("held by another process");
  return text + " for more than " + std::to_string(auditLockWaitNanos() / 1'000'000) + " ms";
}

class AuditLogLock {
 public:
  // The lock file of the log at logPath: beside the file that the path
  // names, through symbolic links, so that every path to the log finds it.
  static std::string pathOf(const std::string& logPath) {
    char* real = realpath(logPath.c_str(), nullptr);
    std::string path = (real != nullptr ? std::string(real) : logPath) + ".zebulock";
    free(real);
    return path;
  }

  // The mode of the lock file of a log of mode logMode: read and write for
  // each class of user that may write the log (the lock is taken through a
  // descriptor open for both), else what the log gives that class to read.
  static mode_t modeFor(mode_t logMode) { return (logMode & 0666) | ((logMode & 0222) << 1); }

  AuditLogLock() = default;
  ~AuditLogLock() { close(); }
  AuditLogLock(const AuditLogLock&) = delete;
  AuditLogLock& operator=(const AuditLogLock&) = delete;

  // Opens the lock file of the log at logPath, open as logFd; make: made
  // when missing, so that whoever may write the log may take it (below).
  // false with errno: EREMOTE for a log that has no lock file (on a file
  // system not known to order every appender), ENOSPC where there is no
  // room for it, ETIMEDOUT when another opener held it up past the bound.
  bool open(const std::string& logPath, int logFd, bool make) {
    close();
    path_ = pathOf(logPath);
    struct stat log;
    if (fstat(logFd, &log) != 0) return false;
    if (!OrdersEveryAppender(logFd)) {
      errno = EREMOTE;
      return false;
    }
    fd_ = OpenFile(path_.c_str(), log, make);
    if (fd_ < 0) return false;
    struct stat st;
    int error = fstat(fd_, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
      process_ = getpid();
      error = Attach(logFd);
    }
    if (error != 0) {
      close();
      errno = error;
      return false;
    }
    // Seen by whoever makes the content anew while this one uses it. Only
    // an exclusive whole-file lock of a writer of another kind keeps it
    // from being had, and that writer orders its appends itself.
    auditLockRange(logFd, F_RDLCK, kLogUser, 1, 0);
    return true;
  }

  void close() {
    if (shared_ != nullptr) munmap(shared_, sizeof *shared_);
    shared_ = nullptr;
    if (fd_ >= 0) ::close(fd_);  // also drops the OFD locks of this open file
    fd_ = -1;
  }

  bool isOpen() const { return shared_ != nullptr; }
  const std::string& path() const { return path_; }
  AuditLockShared* shared() const { return shared_; }
  // The process that held the lock when the last wait for it passed its
  // bound; 0 when not known.
  pid_t refusedBy() const { return refusedBy_; }

  // Whether the lock file's path still names the file this lock maps.
  bool stillAtPath() const {
    struct stat named;
    return stat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_;
  }

  // 0 while the mapped file is whole and still linked, so that its content
  // may be touched; else ESTALE (cut short, removed or replaced: open the
  // lock file again) or the error of the look.
  int usable() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) return errno;
    return st.st_size >= off_t(sizeof *shared_) && st.st_nlink > 0 ? 0 : ESTALE;
  }

  // Holds the lock for its life, once the file is found usable(), waiting
  // for it at most the bound. Taken from a holder that ended while it held
  // it: what that one left is marked unknown before anything else, and
  // ownerDied() tells. error() ETIMEDOUT: another held it all the while,
  // or still holds it after an earlier wait passed its bound.
  class Hold {
   public:
    explicit Hold(const AuditLogLock& lock) : lock_(lock) {
      error_ = lock.usable();
      if (error_ == 0) error_ = lock.Take(&ownerDied_);
    }
    ~Hold() {
      if (held()) lock_.Give();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    bool held() const { return error_ == 0; }
    int error() const { return error_; }
    bool ownerDied() const { return ownerDied_; }

   private:
    const AuditLogLock& lock_;
    int error_ = 0;
    bool ownerDied_ = false;
  };

 private:
  friend class AuditAppendHold;

  // Offsets of the OFD locks: on the lock file, its openers' and its
  // users'; on the log, far past any end, its lock files' users'.
  static constexpr off_t kOpening = 0, kUsers = 1;
  static constexpr off_t kLogUser = off_t(1) << 62;

  pid_t HolderNow() const { return pid_t(__atomic_load_n(&shared_->holder, __ATOMIC_RELAXED)); }

  // Takes the mutex within the bound, or at once while the holder that
  // outlasted an earlier wait keeps it. 0, ETIMEDOUT, ESTALE (the file
  // changed: open it again) or the error.
  int Take(bool* ownerDied) const {
    pthread_mutex_t* mutex = &shared_->mutex;
    int rc = pthread_mutex_trylock(mutex);
    if (rc == EBUSY) rc = WaitForMutex();
    if (rc == 0 || rc == EOWNERDEAD) __atomic_store_n(&shared_->holder, uint32_t(process_), __ATOMIC_RELAXED);
    if (rc == EOWNERDEAD) {
      *ownerDied = true;
      shared_->unknown();
      rc = pthread_mutex_consistent(mutex);
    }
    if (rc == ETIMEDOUT) {
      stuckOn_ = refusedBy_ = HolderNow();
    } else if (rc == 0) {
      stuckOn_ = -1;
    }
    return rc;
  }

  // Waits for the mutex that another holds, for at most the bound, in short
  // waits between which it looks at the file, as a release would wake it:
  // a file cut short, removed or replaced meanwhile ends the wait (ESTALE),
  // and so does a copy put back over it that names this process as the
  // holder although it holds nothing, which is removed first. Refused at
  // once (ETIMEDOUT) while the holder that outlasted an earlier wait keeps
  // it.
  int WaitForMutex() const {
    if (HeldByAStaleCopy()) return RemoveStaleCopy();
    if (stuckOn_ >= 0 && HolderNow() == stuckOn_) return ETIMEDOUT;
    const int64_t deadline = auditMonotonicNanos() + auditLockWaitNanos();
    for (int attempt = 0;; ++attempt) {
      const int64_t until = std::min(deadline, auditMonotonicNanos() + auditLookAfterNanos(attempt));
      const struct timespec at = {time_t(until / 1'000'000'000), long(until % 1'000'000'000)};
      const int rc = pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &at);
      if ((rc == 0 || rc == EOWNERDEAD) && usable() != 0) {
        pthread_mutex_unlock(&shared_->mutex);  // had from a file cut short after the last look
        return ESTALE;
      }
      if (rc != ETIMEDOUT) return rc;
      if (const int error = usable(); error != 0) return error;
      if (!stillAtPath()) return ESTALE;
      if (HeldByAStaleCopy()) return RemoveStaleCopy();
      if (auditMonotonicNanos() >= deadline) return ETIMEDOUT;
    }
  }

  // Whether the mutex is held by a copy of an earlier state of this lock
  // (a copy of the file taken while this process held it, put back): the
  // file names this process as the holder, and the mutex names as its owner
  // the thread that is waiting for it, or a thread that no longer runs (one
  // that ended holding it would have left the mutex marked, EOWNERDEAD). A
  // robust mutex keeps its owner's thread id in its lock word.
  bool HeldByAStaleCopy() const {
    if (HolderNow() != process_) return false;
    const pid_t owner = pid_t(uint32_t(__atomic_load_n(&shared_->mutex.__data.__lock, __ATOMIC_RELAXED)) &
                              FUTEX_TID_MASK);
    return owner != 0 && (owner == gettid() || (kill(owner, 0) != 0 && errno == ESRCH));
  }

  // Removes a stale copy from the lock file's path, as a removal by hand
  // does, so that its users make the file anew: ESTALE.
  int RemoveStaleCopy() const {
    if (stillAtPath()) unlink(path_.c_str());
    return ESTALE;
  }

  void Give() const {
    uint32_t self = uint32_t(process_);
    __atomic_compare_exchange_n(&shared_->holder, &self, 0u, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&shared_->mutex);
  }

  // The deadline of a wait on the OFD lock of a log without lock file, and
  // what it came to: as Take's.
  int64_t FileDeadline() const { return stuckOn_ >= 0 ? 0 : auditMonotonicNanos() + auditLockWaitNanos(); }
  void FileWaited(int error) const {
    if (error == ETIMEDOUT) stuckOn_ = refusedBy_ = 0;
    if (error == 0) stuckOn_ = -1;
  }

  // Local file systems, whose files every appender reaches through this
  // host's page cache alone. Any other (NFS, SMB, Ceph, cluster and FUSE
  // file systems, a stacked one like overlayfs, one not named here) may
  // have appenders on other hosts, which only the OFD lock reaches.
  static bool OrdersEveryAppender(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // XFS
      case 0x9123683E:  // Btrfs
      case 0x01021994:  // tmpfs
      case 0x858458F6:  // ramfs
      case 0xF2F52010:  // F2FS
      case 0x3153464A:  // JFS
      case 0x52654973:  // ReiserFS
      case 0x2FC12FC1:  // ZFS
      case 0xCA451A4E:  // bcachefs
        return true;
      default:
        return false;
    }
  }

  // Opens the lock file, making it when make and missing, owned as the log
  // is (log). -1 with errno.
  static int OpenFile(const char* path, const struct stat& log, bool make) {
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    if (!make) return ::open(path, kFlags);
    const mode_t mode = modeFor(log.st_mode);
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = ::open(path, kFlags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        if (TakeOwnership(fd, log, mode)) return fd;
        const int error = errno;
        unlink(path);
        ::close(fd);
        errno = error;
        return -1;
      }
      if (errno != EEXIST) return -1;
      fd = ::open(path, kFlags);
      if (fd >= 0 || errno != ENOENT) return fd;  // gone again: made anew
    }
    return -1;
  }

  // Gives a lock file just made the log's group (and, when made by root,
  // the log's owner) and its mode whatever the umask. A maker that may not
  // give it the log's group (it is not a member) keeps its own, and whoever
  // may write the log but is reached neither as the lock file's owner nor
  // through its group (the log's owner, the log's group) is named in its
  // access list, where the file system keeps one.
  static bool TakeOwnership(int fd, const struct stat& log, mode_t mode) {
    const uid_t owner = geteuid() == 0 ? log.st_uid : uid_t(-1);
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if ((st.st_gid != log.st_gid || (owner != uid_t(-1) && st.st_uid != owner)) &&
        fchown(fd, owner, log.st_gid) != 0 && (errno != EPERM || owner != uid_t(-1)))
      return false;
    if (fchmod(fd, mode) != 0 || fstat(fd, &st) != 0) return false;
    GrantWriters(fd, log, st, mode);
    return true;
  }

  // The access list of a lock file (st) whose owner or group differ from
  // the log's: read and write for the log's owner and group where they may
  // write the log and everyone else may not, the lock file's group keeping
  // what the log gives to others. Left out where the file system has none.
  static void GrantWriters(int fd, const struct stat& log, const struct stat& st, mode_t mode) {
    const bool othersWrite = (mode & S_IWOTH) != 0;
    const bool owner = st.st_uid != log.st_uid && (mode & S_IWUSR) && !othersWrite;
    const bool group = st.st_gid != log.st_gid && (mode & S_IWGRP) && !othersWrite;
    if (!owner && !group) return;
    const mode_t others = mode & S_IRWXO;
    const mode_t ownGroup = st.st_gid == log.st_gid ? mode & S_IRWXG : others << 3;
    acl_t acl = acl_from_mode(S_IRUSR | S_IWUSR | ownGroup | others);
    if (acl == nullptr) return;
    auto grant = [&acl](acl_tag_t tag, id_t id) {
      acl_entry_t entry;
      acl_permset_t permissions;
      return acl_create_entry(&acl, &entry) == 0 && acl_set_tag_type(entry, tag) == 0 &&
             acl_set_qualifier(entry, &id) == 0 && acl_get_permset(entry, &permissions) == 0 &&
             acl_add_perm(permissions, ACL_READ) == 0 && acl_add_perm(permissions, ACL_WRITE) == 0;
    };
    if ((!owner || grant(ACL_USER, log.st_uid)) && (!group || grant(ACL_GROUP, log.st_gid)) &&
        acl_calc_mask(&acl) == 0)
      acl_set_fd(fd, acl);
    acl_free(acl);
  }

  // Whether another open file holds an OFD lock on the byte of fd.
  static bool HeldByOthers(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  }

  // Joins the users of the file, making its content anew when there are
  // none or the file was cut short under them, and maps it. Its blocks are
  // reserved first, so that touching the mapping cannot fault. A content
  // made anew while others used the log's lock (this content, or an earlier
  // file) is marked: one of them may be inside its append. 0 or the error
  // number.
  int Attach(int logFd) {
    const int64_t deadline = auditMonotonicNanos() + auditLockWaitNanos();
    int error = auditLockRange(fd_, F_WRLCK, kOpening, 1, deadline);
    if (error != 0) return error;
    const bool alone = auditLockRange(fd_, F_WRLCK, kUsers, 1, 0) == 0;
    if (!alone) error = auditLockRange(fd_, F_RDLCK, kUsers, 1, deadline);
    struct stat st;
    if (error == 0 && fstat(fd_, &st) != 0) error = errno;
    const bool fresh = error == 0 && (alone || st.st_size < off_t(sizeof *shared_));
    if (fresh) {
      do {
        error = posix_fallocate(fd_, 0, sizeof *shared_);
      } while (error == EINTR);
    }
    if (error == 0) {
      void* map = mmap(nullptr, sizeof *shared_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
      if (map == MAP_FAILED) {
        error = errno;
      } else {
        shared_ = static_cast<AuditLockShared*>(map);
      }
    }
    if (error == 0 && fresh) {
      error = Initialise();
      if (error == 0 && (!alone || HeldByOthers(logFd, kLogUser))) shared_->unknownWithWritesInFlight();
    }
    if (error == 0 && alone) error = auditLockRange(fd_, F_RDLCK, kUsers, 1, 0);  // now one user of many
    if (error == 0 && (memcmp(shared_->magic, kMagic, sizeof shared_->magic) != 0 ||
                       shared_->layout != sizeof *shared_))
      error = EPROTO;  // another layout, in use
    auditLockRange(fd_, F_UNLCK, kOpening, 1, 0);
    return error;
  }

  int Initialise() {
    const uint64_t generation = shared_->generation + 1;  // never back to what a user saw
    memset(static_cast<void*>(shared_), 0, sizeof *shared_);
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error != 0) return error;
    error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (error == 0) error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (error == 0) error = pthread_mutex_init(&shared_->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (error != 0) return error;
    shared_->generation = generation;
    shared_->layout = sizeof *shared_;
    memcpy(shared_->magic, kMagic, sizeof shared_->magic);
    return 0;
  }

  static constexpr char kMagic[8] = {'Z', 'E', 'B', 'U', 'L', 'C', 'K', '1'};

  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  AuditLockShared* shared_ = nullptr;
  pid_t process_ = 0;  // this process, as a holder writes itself
  // The holder whose lock outlasted the last wait (0: not known), until the
  // lock is had again; -1 while none did.
  mutable pid_t stuckOn_ = -1;
  mutable pid_t refusedBy_ = 0;
};

// What a refusal at the bound of a wait for the append lock (below) says:
// who held it, and what to do. A lock file can be removed, as its users then
// make it anew, once its holder is not writing the log; one that names a
// process that has ended is a copy put back.
inline std::string auditRefusalText(const AuditLogLock& lock) {
  const pid_t holder = lock.refusedBy();
  const std::string text = auditHolderText(holder);
  if (!lock.isOpen()) return text + "; the next record or command tries again once it is let go";
  if (holder <= 0) return text + "; the lock file can be removed when no process is writing the log";
  const std::string process = "process " + std::to_string(holder);
  if (kill(holder, 0) != 0 && errno == ESRCH) return text + "; " + process + " has ended: the lock file can be removed";
  return text + "; the lock file can be removed when " + process + " is not writing the log";
}

// The append lock of a log file open as fd, held for the object's life: the
// log's lock file's when lock is open (exclusive whatever the kind), else
// the OFD lock on the file, each waited for until the bound. A lock file
// found cut short, removed or replaced is not held: error() ESTALE, and its
// user opens it again. error() ETIMEDOUT: held by another past the bound
// (lock.refusedBy() names it where known).
class AuditAppendHold {
 public:
  AuditAppendHold(const AuditLogLock& lock, int fd, AuditAppendLock::Kind kind = AuditAppendLock::kExclusive) {
    if (lock.isOpen()) {
      error_ = logLock_.emplace(lock).error();
      if (error_ == 0) shared_ = lock.shared();
    } else {
      error_ = fileLock_.emplace(fd, kind, lock.FileDeadline()).error();
      lock.FileWaited(error_);
    }
  }

  bool held() const { return error_ == 0; }
  int error() const { return error_; }
  // The lock file's state while held; null under the OFD lock.
  AuditLockShared* shared() const { return shared_; }

 private:
  std::optional<AuditLogLock::Hold> logLock_;
  std::optional<AuditAppendLock> fileLock_;
  AuditLockShared* shared_ = nullptr;
  int error_ = 0;
};

#endif  // ZEB_AUDITSVC_AUDIT_LOG_LOCK_H_
