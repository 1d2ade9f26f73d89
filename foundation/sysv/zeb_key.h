// Naming of the System V objects that processes of one host share: the key
// types, the 84-byte key record and the Info records kept in shared memory,
// and Key, the in-process handle that writes, reads and removes a key file
// under /tmp and forms the object's IPC key from it.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_KEY_H_
#define ZEB_FOUNDATION_SYSV_ZEB_KEY_H_

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "foundation/process/zeb_identity.h"

// The kinds of key; the value is stored in the record's type field.
enum KeyTypes : int32_t {
  KeyLock = 1,        // /tmp/<prefix>.sem.<pid>.<n>, creating
  KeyNotify = 2,      // /tmp/<prefix>.sem.<pid>.<n>, creating
  KeyShm = 3,         // /tmp/<prefix>.shm.<pid>.<n>, creating
  KeyCommon = 4,      // /tmp/<prefix>.shm, creating (the agent's common area)
  KeyCommonRef = 5,   // /tmp/<prefix>.shm, referring
  KeyArgs = 10,       // /tmp/<prefix>.sem.args, creating
  KeyArgsRef = 11,    // /tmp/<prefix>.sem.args, referring
  KeyAlive = 14,      // /tmp/<prefix>.sem.alive, creating
  KeyAliveRef = 15,   // /tmp/<prefix>.sem.alive, referring
};

// The folder of every key file.
inline constexpr const char ZEB_KEY_DIRECTORY[] = "/tmp";
inline constexpr unsigned ZEB_KEY_FILE_SIZE = 72;
// A prefix built from ZEB_KEYFILEPREFIX: value and suffix, NUL included.
inline constexpr unsigned ZEB_KEY_PREFIX_SIZE = 30;
// Mode of key files, semaphore sets and segments.
inline constexpr unsigned ZEB_IPC_MODE = 0660;

// Process-wide settings, made by PlatformInitialize before the first Key and
// read-only afterwards.
extern int8_t KeyFileId;               // ftok project id, 0x52 by default
extern const char* KeyFilePrefix;      // ".veskuvo", ".diruvo" or the storage
extern char KeyFilePrefixStorage[ZEB_KEY_PREFIX_SIZE];

// The key record, byte for byte as it lies in shared memory.
struct KeyRecord {
  int32_t type;          // KeyTypes
  int32_t key;           // System V key; -1 when unusable
  int32_t KeyReference;  // 0: the key's holder owns the key file; 1: refers
  char KeyFile[ZEB_KEY_FILE_SIZE];  // path; empty for a stored key

  void Print(const char* label) const;
};
static_assert(sizeof(KeyRecord) == 84);
static_assert(offsetof(KeyRecord, type) == 0);
static_assert(offsetof(KeyRecord, key) == 4);
static_assert(offsetof(KeyRecord, KeyReference) == 8);
static_assert(offsetof(KeyRecord, KeyFile) == 12);

// What a creator publishes in shared memory so that others can open its
// object. Plain bytes: copying or dropping one never touches the object.
struct LockInfo {
  KeyRecord key;
  void Print() const { key.Print("LockInfo"); }
};
static_assert(sizeof(LockInfo) == 84);

struct ShmInfo {
  KeyRecord key;
  void Print() const { key.Print("ShmInfo"); }
};
static_assert(sizeof(ShmInfo) == 84);

struct EventInfo {
  KeyRecord key;
  uint32_t OneOnOne;  // non-zero: two semaphores (notification, terminate)
  void Print() const;
};
static_assert(sizeof(EventInfo) == 88);
static_assert(offsetof(EventInfo, key) == 0);
static_assert(offsetof(EventInfo, OneOnOne) == 84);

// Forms the IPC key of a key file from its identity, as ftok does, from a
// file that is already open: negative when id has its top bit set.
struct stat;
int32_t KeyOfFile(const struct stat& file, int id);

// 1 once this process has written a key file of its own.
int HasWrittenKeyFile();

// Told of every object a Key creates: its key record (the type says whether
// it is a semaphore set or a segment) and its id. Null unless a tool that
// accounts for a process's objects, such as a test, sets it.
using KeyObjectWatcher = void (*)(const KeyRecord& key, int id);
extern KeyObjectWatcher keyObjectWatcher;

// Told of each file that a Key makes to put in the place of a fixed-name
// key file (Key::MakeFileAnew), with its path and key, before the Key looks
// whether an object holds that key. Null unless a test sets it (one that
// takes keys in a row).
using KeyFileWatcher = void (*)(const char* path, int32_t key);
extern KeyFileWatcher keyFileWatcher;

// 1 when objects of this key type are segments, 0 for semaphore sets.
int IsSegmentKeyType(int32_t type);

// One object's key. A creating Key creates its key file exclusively and
// writes this process's identity into it ("PID START BOOT", zeb_identity.h), or takes an existing regular file of
// ours with one link (a leftover) once its object has been created under
// it; never through a link. When destroyed it removes the file only when
// the file is its own: a numbered file it made, or a file under a fixed
// name that still names this process and that this Key's object was made
// under, or that has no object under its key at all (a process that won
// the race for the object takes the file over). A referring Key reads an
// existing key file of ours. Both form key from the file's identity.
class Key {
 public:
  explicit Key(KeyTypes type);
  // A referring key for a key kept in shared memory; no key file.
  Key(int32_t key, int32_t type);
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  int32_t get() const { return record_.key; }
  int32_t Type() const { return record_.type; }
  int IsReference() const { return record_.KeyReference; }
  const char* File() const { return record_.KeyFile; }
  const KeyRecord& Record() const { return record_; }
  // The inode of the key file that gave the key; 0 for a key kept in
  // shared memory.
  uint64_t FileInode() const { return fileInode_; }
  // The process that the key file names now (the maker of its object, an
  // ended one's when this Key is to take the file over): false when the
  // file is gone, another, or names none.
  bool FileNames(ProcessIdentity* maker) const;

  // Runs create(key) for the object of this key (create returns an id or -1
  // with errno). A numbered key whose object exists already (a key shared
  // with another file, or a leftover) moves to the next key file and tries
  // again, a few times; existing objects are never removed here. The files
  // passed over stay until the attempts end: a file made after one is
  // removed may be given its inode, and so the same key again. A key file
  // under a fixed name, or a leftover, becomes this Key's once create
  // succeeds. Under a fixed name, create runs while this process holds the
  // key file (its lock, for the moment of a few system calls): another
  // process that finds the object meanwhile finds it whole (marked), never
  // in the making; a key file that the name no longer gives fails with
  // EEXIST, create untried.
  template <class Create>
  int CreateObject(Create create);
  // CreateObject for a key under a fixed name, then, while foreign() says
  // that another's object holds the key, MakeFileAnew and CreateObject
  // again: a few times, as another process may take each new key before
  // the object is made.
  template <class Create, class Foreign>
  int CreateObjectUnderFreeKey(Create create, Foreign foreign);

  // Turns a referring key into the owner of its key file, which then names
  // this process and goes with this Key.
  void MakeCreator();

  // For a creating key under a fixed name whose key another's object holds
  // (keys take 16 bits of an inode): puts a new file of this process in the
  // place of the key file, one whose key no object holds. However many keys
  // are taken in a row, it makes files until one gives a free key, within
  // the key space: each file that gave a taken key, and the key file
  // replaced, stays beside the name (<name>.<pid>.<n>) until CreateObject
  // succeeds or the Key goes, so that no file made meanwhile gets one of
  // their inodes, and with it a taken key, again. The file becomes this
  // Key's once CreateObject succeeds. Returns 1 with the new key, or 0.
  int MakeFileAnew();

  void Print() const { record_.Print("Key"); }

 private:
  // HoldFile's answers for a key file that the name no longer gives, and
  // for one whose lock cannot be had (errno says why: ETIMEDOUT for a
  // holder that keeps it past its bound).
  static constexpr int kFileReplaced = -2;
  static constexpr int kNotHeld = -3;
  // Under a fixed name: locks this Key's key file against the other
  // processes of the prefix and returns the descriptor that holds it, or
  // kFileReplaced with errno EEXIST, or kNotHeld. -1 for a numbered key
  // (its file is this process's alone) and for a file that cannot be
  // opened.
  int HoldFile() const;
  // Lets go of what HoldFile held; errno is kept.
  static void LetGo(int held);
  void Make(KeyTypes type);
  void Release();
  // Moves a numbered key to its next file; the path of the file passed over,
  // which the caller removes once its attempts end, goes to kept (empty
  // when the file was not this Key's).
  void MoveToNextFile(char (&kept)[ZEB_KEY_FILE_SIZE]);
  // This Key's object id has been created: the key file is this Key's.
  void Created(int id);
  void TakeFile();
  // Takes over an existing key file that still has this key: it then names
  // this process and goes with this Key.
  void Adopt();
  int Numbered() const;
  void RemoveSharedFile() const;
  // The path of the n-th file that MakeFileAnew made beside the key file.
  void FileBeside(int n, char (&path)[ZEB_KEY_FILE_SIZE + 24]) const;
  // Keeps the key file, whose key is taken, beside its name.
  void SetAside();
  // Removes the files kept beside the key file.
  void RemoveFilesBeside();

  KeyRecord record_;
  dev_t fileDevice_ = 0;   // identity of the key file this Key made or took
  ino_t fileInode_ = 0;
  bool ownsFile_ = false;  // the file is ours to remove
  bool made_ = false;      // made under a fixed name, ours once the object exists
  bool adopted_ = false;   // an existing file, ours once the object exists
  int beside_ = 0;         // files made or kept beside the key file (MakeFileAnew)
};

template <class Create>
int Key::CreateObject(Create create) {
  constexpr int kAttempts = 16;
  char passedOver[kAttempts][ZEB_KEY_FILE_SIZE];
  int passed = 0;
  int id = -1;
  for (int attempt = 1;; ++attempt) {
    if (record_.key < 1) {
      errno = EINVAL;
      break;
    }
    const int held = HoldFile();
    if (held == kFileReplaced || held == kNotHeld) break;
    id = create(record_.key);
    LetGo(held);
    if (id >= 0) Created(id);
    if (id >= 0 || errno != EEXIST || !Numbered() || attempt == kAttempts) break;
    MoveToNextFile(passedOver[passed++]);
  }
  const int error = errno;
  for (int i = 0; i < passed; ++i)
    if (passedOver[i][0] != '\0') unlink(passedOver[i]);
  errno = error;
  return id;
}

template <class Create, class Foreign>
int Key::CreateObjectUnderFreeKey(Create create, Foreign foreign) {
  constexpr int kMoves = 4;
  int id = CreateObject(create);
  for (int move = 0; id < 0 && foreign() && move < kMoves && MakeFileAnew(); ++move)
    id = CreateObject(create);
  return id;
}

#endif  // ZEB_FOUNDATION_SYSV_ZEB_KEY_H_
