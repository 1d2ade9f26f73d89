// Key files and the IPC keys formed from them.
#include "foundation/sysv/zeb_key.h"

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "foundation/process/zeb_identity.h"
#include "foundation/sysv/zeb_own_file.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.key")

int8_t KeyFileId = 0x52;
const char* KeyFilePrefix = ".veskuvo";
char KeyFilePrefixStorage[ZEB_KEY_PREFIX_SIZE];
KeyObjectWatcher keyObjectWatcher = nullptr;
KeyFileWatcher keyFileWatcher = nullptr;

namespace {

// Numbers the key files of the per-process objects.
std::atomic<int> unique{1};
// Set once this process has written a key file.
std::atomic<bool> wroteKeyFile{false};

int IsReferringType(int32_t type) {
  return type == KeyCommonRef || type == KeyArgsRef || type == KeyAliveRef;
}

// Builds the key-file path of a key type; n numbers the per-process types.
// Returns 0 when there is no prefix (it was refused) or the path is too long.
int FormatPath(char* out, int32_t type, int n) {
  if (KeyFilePrefix == nullptr) return 0;
  int length;
  switch (type) {
    case KeyLock:
    case KeyNotify:
      length = snprintf(out, ZEB_KEY_FILE_SIZE, "%s/%s%s.%d.%d", ZEB_KEY_DIRECTORY,
                        KeyFilePrefix, ".sem", static_cast<int>(getpid()), n);
      break;
    case KeyShm:
      length = snprintf(out, ZEB_KEY_FILE_SIZE, "%s/%s%s.%d.%d", ZEB_KEY_DIRECTORY,
                        KeyFilePrefix, ".shm", static_cast<int>(getpid()), n);
      break;
    case KeyArgs:
    case KeyArgsRef:
      length = snprintf(out, ZEB_KEY_FILE_SIZE, "%s/%s%s.args", ZEB_KEY_DIRECTORY,
                        KeyFilePrefix, ".sem");
      break;
    case KeyAlive:
    case KeyAliveRef:
      length = snprintf(out, ZEB_KEY_FILE_SIZE, "%s/%s%s.alive", ZEB_KEY_DIRECTORY,
                        KeyFilePrefix, ".sem");
      break;
    default:
      length = snprintf(out, ZEB_KEY_FILE_SIZE, "%s/%s%s", ZEB_KEY_DIRECTORY,
                        KeyFilePrefix, ".shm");
      break;
  }
  return length > 0 && length < static_cast<int>(ZEB_KEY_FILE_SIZE);
}

// An open key file is acceptable when it is a regular file of ours.
int IsOurRegularFile(const struct stat& file) {
  return S_ISREG(file.st_mode) && file.st_uid == geteuid();
}

// A key file that a referring Key reads: a regular file of ours. Root also
// forwards commands to the agents of other users, so it takes their args
// key file.
int IsUsableReference(int32_t type, const struct stat& file) {
  return S_ISREG(file.st_mode) &&
         (file.st_uid == geteuid() || (type == KeyArgsRef && geteuid() == 0));
}

// Opens a key file for writing without following a link or blocking on a
// FIFO. Returns 1 with *fd for a file created exclusively, 2 for an existing
// regular file of ours with one link (left as it is), 0 with errno. Anything
// else planted at the name is removed when this process runs as root, and
// reported either way (ClaimOwnFileName).
int OpenForWriting(const char* path, int* fd) {
  *fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ZEB_IPC_MODE);
  if (*fd >= 0) return 1;
  if (errno != EEXIST) return 0;
  if (!ClaimOwnFileName(path)) {
    errno = EPERM;
    return 0;
  }
  *fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ZEB_IPC_MODE);
  if (*fd >= 0) return 1;
  if (errno != EEXIST) return 0;
  *fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0) return 0;
  struct stat file;
  if (fstat(*fd, &file) != 0 || !IsOurRegularFile(file) || file.st_nlink != 1) {
    close(*fd);
    *fd = -1;
    errno = EPERM;
    return 0;
  }
  return 2;
}

// The content of a key file of this process: its identity (pid, start and
// boot) and a newline.
int FormatOwnIdentity(char (&text)[ZEB_IDENTITY_TEXT_SIZE]) {
  return FormatIdentity(OwnIdentity(), text);
}

// Writes this process's identity into an open key file and sets its mode
// (the umask may have narrowed it). Returns 1, or 0 with errno.
int WriteIdentity(int fd) {
  char text[ZEB_IDENTITY_TEXT_SIZE];
  int length = FormatOwnIdentity(text);
  if (fchmod(fd, ZEB_IPC_MODE) != 0) return 0;
  for (int done = 0; done < length;) {
    ssize_t n = write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<int>(n);
  }
  return 1;
}

// Locks an open key file against the other processes of the prefix until
// the descriptor is closed: writing a new file's id, taking a file over and
// removing it never interleave. The lock belongs to the open file (an OFD
// lock), so it neither meets flock locks nor goes when another descriptor
// of this process closes. Its holders keep it only while they make, take or
// remove an object, so one that keeps it for kKeyFileLockBound is stopped:
// the wait ends there. Returns 1, or 0 with errno (ETIMEDOUT at the bound).
constexpr std::chrono::seconds kKeyFileLockBound{10};

int LockKeyFile(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  const auto deadline = std::chrono::steady_clock::now() + kKeyFileLockBound;
  std::chrono::milliseconds nap{1};
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      ZEB_FLOW("key file lock held past its bound");
      errno = ETIMEDOUT;
      return 0;
    }
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, std::chrono::milliseconds(50));
  }
  return 1;
}

// Writes this process's identity into a key file it has just made, unless
// another process has made its object first and taken the file over
// meanwhile. Returns 1, or 0 with errno.
int WriteNewFile(int fd) {
  struct stat file;
  if (!LockKeyFile(fd, F_WRLCK) || fstat(fd, &file) != 0) return 0;
  return file.st_size != 0 || WriteIdentity(fd);
}

// 1 when the open, locked key file is still named by its path, is the file
// (device, inode) and holds this process's identity.
int HoldsThisProcess(int fd, dev_t device, ino_t inode) {
  struct stat file;
  if (fstat(fd, &file) != 0 || file.st_nlink != 1 || file.st_dev != device ||
      file.st_ino != inode)
    return 0;
  char expected[ZEB_IDENTITY_TEXT_SIZE];
  int length = FormatOwnIdentity(expected);
  char text[ZEB_IDENTITY_TEXT_SIZE];
  ssize_t n = read(fd, text, sizeof text);
  return n == length && memcmp(text, expected, length) == 0;
}

// 1 when a semaphore set or a segment exists under key, whoever made it.
int ObjectExists(int32_t key) {
  if (key < 1) return 0;
  if (semget(key, 0, 0) >= 0 || errno != ENOENT) return 1;
  return shmget(key, 0, 0) >= 0 || errno != ENOENT;
}

}  // namespace

int HasWrittenKeyFile() { return wroteKeyFile.load(); }

int IsSegmentKeyType(int32_t type) { return type == KeyShm || type == KeyCommon; }

int32_t KeyOfFile(const struct stat& file, int id) {
  uint32_t key = (static_cast<uint32_t>(file.st_ino) & 0xffff) |
                 ((static_cast<uint32_t>(file.st_dev) & 0xff) << 16) |
                 ((static_cast<uint32_t>(id) & 0xff) << 24);
  return static_cast<int32_t>(key);
}

void KeyRecord::Print(const char* label) const {
  ZEB_FLOW("%s: type = %d, key = %#x, KeyReference = %d, KeyFile = %.*s", label,
           type, key, KeyReference, static_cast<int>(ZEB_KEY_FILE_SIZE), KeyFile);
}

void EventInfo::Print() const {
  key.Print("EventInfo");
  ZEB_FLOW("OneOnOne = %u", OneOnOne);
}

Key::Key(KeyTypes type) { Make(type); }

Key::Key(int32_t key, int32_t type) {
  memset(&record_, 0, sizeof record_);
  record_.type = type;
  record_.key = key;
  record_.KeyReference = 1;
}

Key::~Key() { Release(); }

int Key::Numbered() const {
  return record_.type == KeyLock || record_.type == KeyNotify || record_.type == KeyShm;
}

// A numbered file of this Key's making carries this process's id in its
// name and is its own. A file under a fixed name is shared by every process
// of the prefix: another one may have made its object first and taken the
// file over, or may take it over once this Key's object is gone.
void Key::Release() {
  if (ownsFile_ && Numbered())
    unlink(record_.KeyFile);
  else if (ownsFile_ || made_)
    RemoveSharedFile();
  ownsFile_ = false;
  made_ = false;
  adopted_ = false;
  RemoveFilesBeside();
}

// Removes a fixed-name key file while it is still this Key's: it names this
// process, and this Key's object was made under it or no object exists
// under its key at all. Decided under the file's lock, so that no other
// process takes the file over in between.
void Key::RemoveSharedFile() const {
  int fd = open(record_.KeyFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (LockKeyFile(fd, F_RDLCK) && HoldsThisProcess(fd, fileDevice_, fileInode_) &&
      (ownsFile_ || !ObjectExists(record_.key)))
    unlink(record_.KeyFile);
  close(fd);
}

int Key::HoldFile() const {
  if (Numbered() || record_.KeyReference) return -1;
  const int fd = open(record_.KeyFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return -1;
    errno = EEXIST;
    return kFileReplaced;
  }
  struct stat file;
  if (!LockKeyFile(fd, F_WRLCK)) {
    LetGo(fd);
    return kNotHeld;
  }
  if (fstat(fd, &file) == 0 && file.st_nlink == 1 && file.st_dev == fileDevice_ &&
      file.st_ino == fileInode_)
    return fd;
  ZEB_FLOW("%s is no longer the key file of key %#x", record_.KeyFile, record_.key);
  close(fd);
  errno = EEXIST;
  return kFileReplaced;
}

void Key::LetGo(int held) {
  if (held < 0) return;
  const int error = errno;
  close(held);
  errno = error;
}

void Key::MoveToNextFile(char (&kept)[ZEB_KEY_FILE_SIZE]) {
  kept[0] = '\0';
  if (ownsFile_ && Numbered()) {
    memcpy(kept, record_.KeyFile, sizeof kept);
    ownsFile_ = false;
  }
  Make(static_cast<KeyTypes>(record_.type));
}

void Key::Make(KeyTypes type) {
  ZEB_ENTRY("Key::Key");
  Release();
  memset(&record_, 0, sizeof record_);
  record_.type = type;
  record_.key = -1;
  record_.KeyReference = IsReferringType(type);

  // A numbered name that cannot be had (a file planted there) is passed over
  // for the next number, a few times.
  constexpr int kAttempts = 16;
  int fd = -1;
  int opened = 0;
  for (int attempt = 1; fd < 0 && attempt <= kAttempts; ++attempt) {
    int n = Numbered() ? unique.fetch_add(1) : 0;
    if (!FormatPath(record_.KeyFile, type, n)) {
      record_.KeyFile[0] = '\0';
      ZEB_FLOW("FAILED_FOPEN, %d", EINVAL);
      return;
    }
    if (record_.KeyReference) {
      fd = open(record_.KeyFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      break;
    }
    opened = OpenForWriting(record_.KeyFile, &fd);
    if (!Numbered()) break;
  }
  if (fd < 0) {
    ZEB_FLOW("FAILED_FOPEN, %d", errno);
    return;
  }

  struct stat file = {};
  int usable = fstat(fd, &file) == 0 &&
               (record_.KeyReference ? IsUsableReference(type, file) : IsOurRegularFile(file));
  if (record_.KeyReference) {
    ProcessIdentity creator;
    if (usable && ReadIdentity(fd, &creator)) ZEB_FLOW("ftok file created by pid %d", creator.pid);
  } else if (opened == 1) {
    // A numbered file of our own making is ours even when it is unusable; a
    // fixed name only once our object exists under it.
    ownsFile_ = Numbered();
    made_ = !ownsFile_;
    wroteKeyFile = true;
    usable = usable && WriteNewFile(fd);
    if (usable) ZEB_FLOW("created ftok file %s\n", record_.KeyFile);
  } else {
    // An existing file is taken over only once our object exists under its
    // key: until then it may still be another process's.
    adopted_ = usable;
  }
  fileDevice_ = file.st_dev;
  fileInode_ = file.st_ino;
  int error = errno;
  close(fd);
  if (!usable) {
    ZEB_FLOW("FAILED_FOPEN, %d", error != 0 ? error : EPERM);
    return;
  }

  int32_t key = KeyOfFile(file, KeyFileId);
  if (key < 0) {
    ZEB_FLOW("FAILED_FTOK, %d", EINVAL);
    return;
  }
  record_.key = key;
  ZEB_FLOW("ftok key=%#x\n", key);
}

void Key::Created(int id) {
  TakeFile();
  if (keyObjectWatcher != nullptr) keyObjectWatcher(record_, id);
}

void Key::TakeFile() {
  if (made_) ownsFile_ = true;
  made_ = false;
  if (adopted_) Adopt();
  RemoveFilesBeside();
}

void Key::Adopt() {
  adopted_ = false;
  if (ownsFile_ || record_.KeyFile[0] == '\0') return;
  int fd = open(record_.KeyFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat file;
  if (LockKeyFile(fd, F_WRLCK) && fstat(fd, &file) == 0 && IsOurRegularFile(file) &&
      file.st_nlink == 1 && KeyOfFile(file, KeyFileId) == record_.key && ftruncate(fd, 0) == 0) {
    WriteIdentity(fd);
    fileDevice_ = file.st_dev;
    fileInode_ = file.st_ino;
    ownsFile_ = true;
    wroteKeyFile = true;
    ZEB_FLOW("took over ftok file %s\n", record_.KeyFile);
  }
  close(fd);
}

void Key::FileBeside(int n, char (&path)[ZEB_KEY_FILE_SIZE + 24]) const {
  snprintf(path, sizeof path, "%s.%d.%d", record_.KeyFile, static_cast<int>(getpid()), n);
}

void Key::SetAside() {
  struct stat named;
  if (lstat(record_.KeyFile, &named) != 0 || named.st_dev != fileDevice_ ||
      named.st_ino != fileInode_)
    return;
  char aside[ZEB_KEY_FILE_SIZE + 24];
  FileBeside(++beside_, aside);
  unlink(aside);
  if (link(record_.KeyFile, aside) != 0) ZEB_FLOW("%s not kept, errno = %d", aside, errno);
}

void Key::RemoveFilesBeside() {
  for (int n = 1; n <= beside_; ++n) {
    char beside[ZEB_KEY_FILE_SIZE + 24];
    FileBeside(n, beside);
    unlink(beside);
  }
  beside_ = 0;
}

int Key::MakeFileAnew() {
  if (record_.KeyReference || Numbered() || record_.KeyFile[0] == '\0') return 0;
  // The names beside the key file's carry this process's id, which no other
  // process of the prefix uses; one that an earlier process of this id left
  // goes. Files of a process that ended go at a later start (Gleen).
  SetAside();
  constexpr int kKeySpace = 1 << 16;  // keys take 16 bits of an inode
  for (int made = 0; made < kKeySpace; ++made) {
    char fresh[ZEB_KEY_FILE_SIZE + 24];
    FileBeside(++beside_, fresh);
    unlink(fresh);
    const int fd = open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ZEB_IPC_MODE);
    if (fd < 0) {
      ZEB_FLOW("FAILED_FOPEN, %d", errno);
      return 0;
    }
    wroteKeyFile = true;
    struct stat file;
    const bool written = WriteIdentity(fd) && fstat(fd, &file) == 0;
    close(fd);
    const int32_t key = written ? KeyOfFile(file, KeyFileId) : -1;
    if (key < 1) {
      ZEB_FLOW("%s not made anew, errno = %d", record_.KeyFile, errno);
      return 0;
    }
    if (keyFileWatcher != nullptr) keyFileWatcher(fresh, key);
    // A taken key: the file stays, so that no file made from here on gets
    // its inode.
    if (ObjectExists(key)) continue;
    if (rename(fresh, record_.KeyFile) != 0) {
      ZEB_FLOW("%s not made anew, errno = %d", record_.KeyFile, errno);
      return 0;
    }
    fileDevice_ = file.st_dev;
    fileInode_ = file.st_ino;
    ownsFile_ = false;
    made_ = true;
    adopted_ = false;
    record_.key = key;
    ZEB_FLOW("ftok key=%#x\n", record_.key);
    return 1;
  }
  ZEB_FLOW("%s not made anew: every key is taken", record_.KeyFile);
  return 0;
}

bool Key::FileNames(ProcessIdentity* maker) const {
  if (record_.KeyFile[0] == '\0') return false;
  const int fd = open(record_.KeyFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat file;
  const bool named = fstat(fd, &file) == 0 && file.st_dev == fileDevice_ &&
                     file.st_ino == fileInode_ && ReadIdentity(fd, maker);
  close(fd);
  return named;
}

void Key::MakeCreator() {
  record_.KeyReference = 0;
  // The key file now names this process, so that the orphan clean-up judges
  // it by the right owner.
  Adopt();
}
