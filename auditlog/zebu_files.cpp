// Safe file-system steps of the logs.
#include "auditlog/zebu_files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "auditfile/audit_file_lock.h"
#include "auditlog/zebu_file_stream.h"

namespace {

// An empty name means the current directory, and a signal during the open only repeats it. The
// caller owns the descriptor; -1 leaves errno set.
int OpenFolder(const std::string& folder) {
  int fd;
  do {
    fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// "logs/a" gives "logs", "/a" gives "/" and a bare "a" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool zebuSameFile(int fd, const char* path) {
  struct stat open, named;
  // Cleared first, so that a mismatch found by the comparison below leaves 0 and not some earlier
  // error.
  errno = 0;
  if (fstat(fd, &open) != 0 || stat(path, &named) != 0) {
    if (errno == ENOENT) errno = 0;
    return false;
  }
  // An inode number is unique only within its device, so both must match; a link count of 0 means
  // the open file has lost its last name.
  return open.st_nlink > 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool zebuCopyTail(int fd, uint64_t offset, zebuFileStream* to) {
  constexpr size_t kChunk = 256 * 1024;
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunk]);
  for (;;) {
    // pread leaves the file position of fd alone, and reading until 0 also takes in bytes added
    // during the copy.
    ssize_t got = pread(fd, chunk.get(), kChunk, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!to->append(chunk.get(), static_cast<size_t>(got))) return false;
    offset += static_cast<uint64_t>(got);
  }
}

bool zebuTakeOwnership(int fd, const struct stat& source) {
  if (fchown(fd, source.st_uid, source.st_gid) != 0) {
    // Not allowed to give the file away: keeping the group is enough when
    // the group may write.
    if (errno != EPERM || !(source.st_mode & S_IWGRP) || fchown(fd, static_cast<uid_t>(-1), source.st_gid) != 0) {
      errno = EPERM;
      return false;
    }
  }
  // Set after the owner, because a change of owner can clear the set-user-ID and set-group-ID
  // bits.
  return fchmod(fd, source.st_mode & 07777) == 0;
}

void zebuDropCopy(zebuFileStream* copy, const std::string& path) {
  // Compared while the descriptor is still open, so that another file which has since taken the
  // name is not removed.
  if (copy->isOpen() && zebuSameFile(copy->fd(), path.c_str())) unlink(path.c_str());
  copy->abandon();
}

bool zebuSyncFolder(const std::string& folder) {
  int fd = OpenFolder(folder);
  if (fd < 0) return false;
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  errno = saved;
  return rc == 0;
}

bool zebuSyncFolderOf(const char* path) { return zebuSyncFolder(FolderOf(path)); }

bool zebuWriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  zebuFileStream file;
  if (!file.open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW)) return false;
  // Synced before the rename, so that after a crash path does not name a file whose bytes never
  // reached the disk.
  bool ok = file.append(text.data(), text.size()) && file.flush() && fsync(file.fd()) == 0;
  int saved = errno;
  ok = file.close() && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  // On false from here the new text already stands under path; only its lasting is unconfirmed.
  return zebuSyncFolderOf(path.c_str());
}

namespace {

// The folders whose lock this process holds, by identity, with the number
// of logs that hold each.
struct HeldFolder {
  int fd;
  int holders;
};
std::mutex g_heldLock;
// A flock belongs to one open of the folder, so a second open in this process would be refused by
// the first; logs share the entry's descriptor instead. Guarded by g_heldLock.
std::map<std::pair<dev_t, ino_t>, HeldFolder> g_held;

}  // namespace

bool zebuFolderLock::take(const std::string& folder) {
  if (held_) return true;
  int fd = OpenFolder(folder);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  std::lock_guard<std::mutex> hold(g_heldLock);
  // Device and inode are the key, so "logs" and "./logs" meet in one entry.
  auto found = g_held.find({st.st_dev, st.st_ino});
  if (found != g_held.end()) {
    ++found->second.holders;
    close(fd);
  } else {
    const int error = auditTryUntil(auditMonotonicNanos() + auditLockWaitNanos(),
                                    [fd] { return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; });
    if (error != 0) {
      if (error == ETIMEDOUT) refusedBy_ = auditLockHolder(st, false);
      close(fd);
      errno = error;
      return false;
    }
    g_held[{st.st_dev, st.st_ino}] = HeldFolder{fd, 1};
  }
  held_ = true;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

void zebuFolderLock::release() {
  if (!held_) return;
  std::lock_guard<std::mutex> hold(g_heldLock);
  auto found = g_held.find({device_, inode_});
  // With two holders the first release leaves 1 and the lock stays; the second reaches 0 and
  // closes.
  if (found != g_held.end() && --found->second.holders == 0) {
    close(found->second.fd);  // closing drops the lock
    g_held.erase(found);
  }
  held_ = false;
}
