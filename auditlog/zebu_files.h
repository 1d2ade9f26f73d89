// File-system steps that the logs take to change files safely: identity
// checks, durable small files written whole, folder syncs, the writers'
// lock of a log folder, and the moves of a rewrite.
#ifndef ZEB_AUDITLOG_ZEBU_FILES_H_
#define ZEB_AUDITLOG_ZEBU_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "auditfile/audit_file_lock.h"

class zebuFileStream;

// True when fd is the file that path names now (not unlinked, not
// replaced); errno is 0 when it simply is not.
bool zebuSameFile(int fd, const char* path);

// Appends the bytes of fd from offset to its end to the stream.
bool zebuCopyTail(int fd, uint64_t offset, zebuFileStream* to);

// Gives the open file the mode, owner and group of another (source), so
// that whoever could write the source can write it. Refused (EPERM) when
// only the group can be kept and the group may not write.
bool zebuTakeOwnership(int fd, const struct stat& source);

// Closes a copy that is being written and removes it, when path still
// names it.
void zebuDropCopy(zebuFileStream* copy, const std::string& path);

// fsync of a folder, so that names made, renamed or removed in it last.
bool zebuSyncFolder(const std::string& folder);
bool zebuSyncFolderOf(const char* path);

// Writes text as the whole content of path: a temporary file beside it,
// synced and renamed into place, then the folder synced. false with errno.
bool zebuWriteWhole(const std::string& path, const std::string& text);

// The exclusive lock that the writers of one log folder hold (flock on the
// folder itself, so that nothing but the log lies in it). Logs of one
// process share it: a file log and a queue log of one name have one folder.
// A run may hold it for long (a TRANSFER that watches its source): another
// waits for it at most the bound of the logs' waits (audit_file_lock.h).
class zebuFolderLock {
 public:
  zebuFolderLock() = default;
  ~zebuFolderLock() { release(); }
  zebuFolderLock(const zebuFolderLock&) = delete;
  zebuFolderLock& operator=(const zebuFolderLock&) = delete;

  // Waits for the lock (nothing to do when this object holds it): false
  // with errno, ETIMEDOUT when another process held it past the bound.
  bool take(const std::string& folder);
  void release();
  bool held() const { return held_; }
  // The process that held the lock when take() passed its bound (pid 0:
  // not known).
  const AuditHolder& refusedBy() const { return refusedBy_; }

 private:
  bool held_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  AuditHolder refusedBy_;
};

#endif  // ZEB_AUDITLOG_ZEBU_FILES_H_
