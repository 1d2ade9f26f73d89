// Reading and atomic rewriting of the directory's LDIF file.
#include "platform/wyd/ldif_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/wyd/wyd_dir.h"

namespace {

// Keeps a parsed copy of one LDIF file in step with the disk and replaces the file as a whole.
// refresh goes from cheap to costly: it asks the watch, then compares stat data in look, and reads
// and parses only when the identity differs. update ignores the copy and works on content read
// under the lock, which writeReplacement then puts in place. Both paths set content_, identity_
// and loaded_ together and only after success, so the copy and the identity describe the same
// version.
void (*beforeRenameHook)(const char*) = nullptr;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads from the descriptor's current offset to its end. On false, errno still holds the read
// error for fileFailure, and text may hold a part of the file.
bool readAll(int fd, std::string* text) {
  text->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
  }
}

// write may take fewer bytes than offered, so done marks where the next call goes on. A return of
// 0 counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Waits until the lock is granted, starting over when a signal interrupts. The lock belongs to the
// open file, so closing the descriptor releases it.
int lockExclusive(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// "/a/b.ldif" gives "/a", "/b.ldif" gives "/" and "b.ldif" gives ".".
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void ldifStoreSetBeforeRenameHook(void (*hook)(const char*)) { beforeRenameHook = hook; }

// Device and inode reveal a file renamed into place. The change time also reveals a rewrite that
// kept the size and set the old modification time back.
bool LdifStore::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

LdifStore::Identity LdifStore::identityOf(const struct stat& st) {
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// path_ is declared before watch_ and so is copied first, before the argument is moved away.
LdifStore::LdifStore(std::string path) : path_(path), watch_(std::move(path)) {}

DirFailure LdifStore::fileFailure(const char* what, const std::string& path) const {
  // Saved first, because building the text below may overwrite errno. Call this right after the
  // failed step.
  int error = errno;
  return DirFailure{WYDDIR_RC_FILE, static_cast<uint32_t>(error),
                    std::string(what) + " " + path + ": " + std::strerror(error)};
}

bool LdifStore::load(int fd, LdifContent* content, DirFailure* failure) const {
  std::string text;
  if (!readAll(fd, &text)) {
    *failure = fileFailure("cannot read", path_);
    return false;
  }
  return content->parse(text, path_, failure);
}

bool LdifStore::refresh(bool* changed, DirFailure* failure) {
  *changed = false;
  if (loaded_) {
    const PathWatch::State watched = watch_.check();
    if (watched == PathWatch::kQuiet) return true;
    // Armed before the look below, so that a change after it raises an
    // event. A store read only once arms nothing, and a path that cannot be
    // watched is tried again only after the file changed.
    if (watched == PathWatch::kFired || armAgain_) {
      armAgain_ = false;
      watch_.arm();
    }
  }
  if (look(changed, failure)) return true;
  // A file that cannot be read now is looked at again by every call, each
  // reporting the failure, until it can.
  watch_.disarm();
  return false;
}

bool LdifStore::look(bool* changed, DirFailure* failure) {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    *failure = fileFailure("cannot read", path_);
    return false;
  }
  if (loaded_ && identityOf(st) == identity_) return true;
  Fd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  // Taken from the open descriptor, since the path may name another file by now, and before the
  // read, so that a write during the read leaves an older identity and the next look reads again.
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    *failure = fileFailure("cannot read", path_);
    return false;
  }
  // Parsed into a local, so a bad file leaves the last good copy and its identity alone.
  LdifContent content;
  if (!load(fd.get(), &content, failure)) return false;
  content_ = std::move(content);
  identity_ = identityOf(st);
  loaded_ = true;
  armAgain_ = true;
  *changed = true;
  return true;
}

bool LdifStore::writeReplacement(const std::string& text, mode_t mode, Identity* written,
                                 DirFailure* failure) const {
  std::vector<char> temporary(path_.begin(), path_.end());
  const char kSuffix[] = ".XXXXXX";
  // sizeof counts the closing NUL, which mkostemp needs. "/a/b.ldif" becomes "/a/b.ldif.XXXXXX",
  // in the same folder, so the rename stays within it.
  temporary.insert(temporary.end(), kSuffix, kSuffix + sizeof kSuffix);
  Fd fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    *failure = fileFailure("cannot create a temporary file beside", path_);
    return false;
  }
  struct stat st;
  // mkostemp creates the file with mode 0600, so the old file's permission bits are set again. The
  // fsync must come before the rename, or a crash could leave the name on incomplete data.
  bool ok = fchmod(fd.get(), mode & 07777) == 0 && writeAll(fd.get(), text) && fsync(fd.get()) == 0;
  if (ok && beforeRenameHook != nullptr) beforeRenameHook(temporary.data());
  ok = ok && rename(temporary.data(), path_.c_str()) == 0;
  if (!ok) {
    *failure = fileFailure("cannot write", temporary.data());
    unlink(temporary.data());
    return false;
  }
  // The descriptor follows the file through the rename. The identity is read only now because a
  // rename can alter the change time, and an earlier one would make the next look read our own
  // file again.
  if (fstat(fd.get(), &st) != 0) {
    *failure = fileFailure("cannot read back", path_);
    return false;
  }
  *written = identityOf(st);
  std::string folder = folderOf(path_);
  Fd folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() < 0 || fsync(folderFd.get()) != 0) {
    *failure = fileFailure("cannot sync the folder", folder);
    return false;
  }
  return true;
}

bool LdifStore::update(const Change& change, DirFailure* failure) {
  // Lock the file that is current: a writer that renamed a new file into
  // place while this one waited leaves the lock on the old one, so look again.
  for (;;) {
    Fd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat locked;
    struct stat current;
    if (fd.get() < 0 || lockExclusive(fd.get()) != 0 || fstat(fd.get(), &locked) != 0 ||
        stat(path_.c_str(), &current) != 0) {
      *failure = fileFailure("cannot lock", path_);
      return false;
    }
    // Going round again closes fd and with it drops the lock on the replaced file.
    if (locked.st_dev != current.st_dev || locked.st_ino != current.st_ino) continue;

    LdifContent content;
    if (!load(fd.get(), &content, failure)) return false;
    // The change works on a local, so its refusal leaves both the file and the in-memory copy as
    // they were.
    if (!change(content, failure)) return false;
    Identity written;
    if (!writeReplacement(content.format(), locked.st_mode, &written, failure)) return false;
    content_ = std::move(content);
    identity_ = written;
    loaded_ = true;
    return true;
  }
}
