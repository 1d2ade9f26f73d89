// Shm: one System V shared-memory segment as this process sees it, created
// by its owner under a key file or attached from the ShmInfo that the owner
// published. All Shm objects of a process that name one segment share one
// attachment (one address), which is detached when the last of them goes.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_SHM_H_
#define ZEB_FOUNDATION_SYSV_ZEB_SHM_H_

#include <sys/types.h>

#include <ctime>

#include "foundation/sysv/zeb_key.h"

class Shm {
 public:
  // size above 0: creates a new segment of size bytes under a new key file
  // (owner). size 0: attaches the existing segment of the key file (used
  // with KeyCommonRef).
  Shm(KeyTypes type, unsigned long size);
  // Attaches the segment named by a stored ShmInfo (referrer).
  explicit Shm(const ShmInfo* stored);
  // Clean, then the key: an owner's key file goes with it.
  ~Shm();
  Shm(const Shm&) = delete;
  Shm& operator=(const Shm&) = delete;

  // Ends this object's use of the attachment; the last user of the process
  // detaches. An owner removes the segment: it stays usable wherever it is
  // still attached, and the kernel frees it at its last detach, even when
  // that is the end of a crashed process.
  void Clean();

  void* address(unsigned long offset) const { return static_cast<char*>(pShm) + offset; }
  // Bytes of the attached segment, 0 when not attached.
  unsigned long Size() const { return size; }
  // The process that created the segment and when, as the kernel recorded
  // them: no process that writes into the segment can change either. 0
  // when not attached.
  pid_t Creator() const { return creator; }
  time_t Created() const { return created; }
  // Copy between the segment and process memory: 1, or 0 (nothing copied)
  // when offset + length is not within the segment.
  int shmread(void* dest, unsigned long offset, unsigned long length) const;
  int shmwrite(const void* src, unsigned long offset, unsigned long length);

  // Copies the ShmInfo into a slot in shared memory.
  void make_ref(ShmInfo* slot) const;
  // 1 when stored names this segment (same key and type).
  int isSameInfo(const ShmInfo* stored) const;
  int IsInitialized() const { return initialized; }
  void Initialized() { initialized = 1; }
  int Valid(unsigned long& err) const {
    err = static_cast<unsigned long>(LastError);
    return valid;
  }
  void Print() const;

 private:
  void ShmCreate(unsigned long size);
  int Fits(unsigned long offset, unsigned long length) const;

  int valid = 0;
  Key info;
  int ShmReference = 1;
  int initialized = 0;
  int LastError = 0;
  int shmid = -1;
  void* pShm = nullptr;
  unsigned long size = 0;
  pid_t creator = 0;
  time_t created = 0;
};

// Replaces *shm by a new owner segment (KeyShm) of newSize bytes that starts
// with the first oldSize bytes of the old one (at most as many as it has),
// names the new one in *publish (when given) and then destroys the old Shm:
// a process that reads *publish and finds its segment gone then reads the
// new name there. Returns 1, or 0 when the new segment cannot be made (then
// *shm and its segment stay as they were).
int Expand(Shm*& shm, unsigned long oldSize, unsigned long newSize, ShmInfo* publish = nullptr);

#endif  // ZEB_FOUNDATION_SYSV_ZEB_SHM_H_
