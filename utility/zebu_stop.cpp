// The STOP key file and semaphore set shared by the utility's instances.
#include "utility/zebu_stop.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "auditlog/zebu_messages.h"
#include "platform/settings/settings.h"

std::string g_szKeyFile;
key_t g_key = -1;
int g_iSem = -1;

namespace {

constexpr char kDefaultKeyFile[] = "/tmp/.veskQIM.sem";
constexpr unsigned short kStopSem = 0;
constexpr unsigned short kCountSem = 1;
constexpr unsigned short kLockSem = 2;
constexpr int kSetSize = 3;
constexpr int kJoinTries = 16;

// Identity of the key file the key was derived from.
bool keyFileKnown = false;
dev_t keyFileDev;
ino_t keyFileIno;

// The key ftok gives for the file of st.
key_t KeyOf(const struct stat& st, int project) {
  return static_cast<key_t>((st.st_ino & 0xffff) | ((st.st_dev & 0xff) << 16) |
                            (static_cast<unsigned>(project) << 24));
}

bool StillKeyFile() {
  struct stat st;
  return keyFileKnown && lstat(g_szKeyFile.c_str(), &st) == 0 && st.st_dev == keyFileDev &&
         st.st_ino == keyFileIno;
}

int SemOp(int set, sembuf* ops, size_t count) {
  int rc;
  do {
    rc = semop(set, ops, count);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Takes the join/leave lock: waits until it is free and takes it at once.
bool Lock(int set) {
  sembuf ops[2] = {{kLockSem, 0, 0}, {kLockSem, 1, SEM_UNDO}};
  return SemOp(set, ops, 2) == 0;
}

void Unlock(int set) {
  sembuf op = {kLockSem, -1, SEM_UNDO};
  SemOp(set, &op, 1);
}

int Flock(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// uniqueKey's work. With held, the key file is held with a shared flock
// from before the key is taken from it, and stays open in *held: false when
// the last instance out removed it before the flock was had.
bool TakeKey(int* held) {
  g_szKeyFile = SettingText("ZEBU_STOP_KEYFILE", kDefaultKeyFile);
  g_key = -1;
  keyFileKnown = false;
  int fd = open(g_szKeyFile.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                S_IRUSR | S_IWUSR);
  if (fd < 0) return true;
  struct stat st;
  bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  if (usable && held != nullptr) {
    // When the file system refuses the flock, the file is taken as held.
    Flock(fd, LOCK_SH);
    struct stat now;
    if (lstat(g_szKeyFile.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      close(fd);
      return false;
    }
  }
  if (usable && ftruncate(fd, 0) == 0) {
    g_key = KeyOf(st, static_cast<int>(SettingNumber("ZEBU_STOP_PROJECT")));
    keyFileKnown = true;
    keyFileDev = st.st_dev;
    keyFileIno = st.st_ino;
    dprintf(fd, "%d:%x\n", static_cast<int>(getpid()), static_cast<unsigned>(g_key));
  }
  if (held != nullptr && g_key != -1)
    *held = fd;
  else
    close(fd);
  return true;
}

// A flock on the key file. A joining instance holds it shared from before
// it takes the key from it until it is counted in; the last instance out
// removes the key file and the set only under an exclusive hold that it
// takes without waiting. Otherwise every last instance out would send each
// instance joining meanwhile back to a new key file, and a joiner could run
// out of tries while others come and go.
class KeyFileHold {
 public:
  KeyFileHold() = default;
  ~KeyFileHold() {
    if (fd_ >= 0) close(fd_);
  }
  KeyFileHold(const KeyFileHold&) = delete;
  KeyFileHold& operator=(const KeyFileHold&) = delete;

  // The joiner's: takes the key afresh from the key file, held shared (see
  // TakeKey).
  bool TakeKeyShared() { return TakeKey(&fd_); }

  // The last instance out's: true when it holds the key file the key came
  // from exclusively, which no joiner holds then.
  bool TakeExclusiveNow() {
    if (!keyFileKnown) return false;
    fd_ = open(g_szKeyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st;
    if (fstat(fd_, &st) != 0 || st.st_dev != keyFileDev || st.st_ino != keyFileIno) return false;
    if (Flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    return StillKeyFile();
  }

 private:
  int fd_ = -1;
};

}  // namespace

key_t uniqueKey() {
  TakeKey(nullptr);
  return g_key;
}

void removeKey() {
  if (StillKeyFile()) unlink(g_szKeyFile.c_str());
  keyFileKnown = false;
}

unsigned long joinStopSet() {
  for (int attempt = 0; attempt < kJoinTries; ++attempt) {
    // The key comes afresh from the key file as it is now (a retry follows
    // its removal by the last instance out).
    KeyFileHold hold;
    if (!hold.TakeKeyShared()) continue;
    int set = semget(g_key, kSetSize, IPC_CREAT | S_IRUSR | S_IWUSR);
    if (set < 0) return 0;
    if (!Lock(set)) {
      if (errno != EIDRM && errno != EINVAL) return 0;
      continue;  // the last instance removed the set meanwhile
    }
    int live = semctl(set, kCountSem, GETVAL);
    if (g_key != -1 && !StillKeyFile()) {
      // The last instance removed the key file after we derived the key:
      // drop what we may have created under the old key and start again.
      if (live == 0)
        semctl(set, 0, IPC_RMID);
      else
        Unlock(set);
      continue;
    }
    if (live == 0) semctl(set, kStopSem, SETVAL, 0);  // a STOP left by a killed instance
    sembuf ops[2] = {{kCountSem, 1, SEM_UNDO}, {kLockSem, -1, SEM_UNDO}};
    if (live < 0 || SemOp(set, ops, 2) < 0) {
      int error = errno;
      Unlock(set);
      errno = error;
      return 0;
    }
    g_iSem = set;
    return 1;
  }
  errno = EAGAIN;
  return 0;
}

void leaveStopSet() {
  if (g_iSem < 0) return;
  int set = g_iSem;
  g_iSem = -1;
  if (!Lock(set)) return;
  sembuf op = {kCountSem, -1, SEM_UNDO};
  SemOp(set, &op, 1);
  KeyFileHold hold;
  if (semctl(set, kCountSem, GETVAL) == 0 && (hold.TakeExclusiveNow() || !StillKeyFile())) {
    removeKey();
    semctl(set, 0, IPC_RMID);
  } else {
    Unlock(set);
  }
}

unsigned long setEvent(int code) {
  sembuf op = {kStopSem, static_cast<short>(code), 0};
  if (SemOp(g_iSem, &op, 1) == 0) return 1;
  displayMsg(2014, "setEvent:semop", strerror(errno));
  return 0;
}

bool stopRequested() { return semctl(g_iSem, kStopSem, GETVAL) != 0; }
