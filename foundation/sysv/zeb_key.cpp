// Key files and the IPC keys formed from them.
#include "foundation/sysv/zeb_key.h"

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "foundation/process/zeb_identity.h"
#include "foundation/sysv/zeb_own_file.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.key")

int8_t KeyFileId = 0x52;
const char* KeyFilePrefix = ".veskuvo";
char KeyFilePrefixStorage[ZEB_KEY_PREFIX_SIZE];
KeyObjectWatcher keyObjectWatcher = nullptr;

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
// of this process closes. Returns 1, or 0 with errno.
int LockKeyFile(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  while (fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return 0;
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

int Key::MakeFileAnew() {
  if (record_.KeyReference || Numbered() || record_.KeyFile[0] == '\0') return 0;
  // A name beside the key file's, which no other process of the prefix
  // uses; one that this process's id left earlier goes at its start
  // (Gleen).
  char fresh[ZEB_KEY_FILE_SIZE + 16];
  snprintf(fresh, sizeof fresh, "%s.%d", record_.KeyFile, static_cast<int>(getpid()));
  int fd = open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ZEB_IPC_MODE);
  if (fd < 0) {
    ZEB_FLOW("FAILED_FOPEN, %d", errno);
    return 0;
  }
  struct stat file;
  const bool placed = WriteIdentity(fd) && fstat(fd, &file) == 0 && rename(fresh, record_.KeyFile) == 0;
  close(fd);
  if (!placed) {
    ZEB_FLOW("%s not made anew, errno = %d", record_.KeyFile, errno);
    unlink(fresh);
    return 0;
  }
  wroteKeyFile = true;
  fileDevice_ = file.st_dev;
  fileInode_ = file.st_ino;
  ownsFile_ = false;
  made_ = true;
  adopted_ = false;
  const int32_t key = KeyOfFile(file, KeyFileId);
  record_.key = key >= 0 ? key : -1;
  ZEB_FLOW("ftok key=%#x\n", record_.key);
  return record_.key >= 1;
}

void Key::MakeCreator() {
  record_.KeyReference = 0;
  // The key file now names this process, so that the orphan clean-up judges
  // it by the right owner.
  Adopt();
}
