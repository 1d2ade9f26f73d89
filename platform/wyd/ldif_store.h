// One LDIF file as the directory's store: an in-memory copy that follows the
// file, and updates that rewrite the file whole and atomically.
//
// An update locks the current file (flock), reads it afresh, applies the
// change, writes the result to a temporary file in the same folder, syncs it
// and renames it into place, then syncs the folder. Writers in other
// processes and other interfaces wait for the lock and then see the new file.
// A writer that dies before the rename leaves the old file as it was.
#ifndef ZEB_PLATFORM_WYD_LDIF_STORE_H_
#define ZEB_PLATFORM_WYD_LDIF_STORE_H_

#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/wyd/dir_failure.h"
#include "platform/wyd/ldif_content.h"
#include "platform/wyd/path_watch.h"

class LdifStore {
 public:
  explicit LdifStore(std::string path);

  // Brings the copy up to date with the file. *changed tells whether the
  // copy was replaced. On failure the last good copy stays. A file that a
  // watch (path_watch.h) has seen untouched since the last look is not
  // looked at again: a caller that asks at every message, such as the
  // directory's change count, then costs one read of the watch's events
  // instead of a lookup of the path.
  bool refresh(bool* changed, DirFailure* failure);

  const LdifContent& content() const { return content_; }

  using Change = std::function<bool(LdifContent&, DirFailure*)>;

  // Applies change to the file's current content and writes the result.
  // A change that returns false leaves the file untouched.
  bool update(const Change& change, DirFailure* failure);

 private:
  // What tells one version of the file from another.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const;
  };
  static Identity identityOf(const struct stat& st);

  // Looks at the file and reads it again when it changed.
  bool look(bool* changed, DirFailure* failure);
  // Reads and parses the file open on fd.
  bool load(int fd, LdifContent* content, DirFailure* failure) const;
  bool writeReplacement(const std::string& text, mode_t mode, Identity* written,
                        DirFailure* failure) const;
  DirFailure fileFailure(const char* what, const std::string& path) const;

  std::string path_;
  PathWatch watch_;
  bool armAgain_ = true;  // a look that found the file changed arms the watch again
  bool loaded_ = false;
  Identity identity_;
  LdifContent content_;
};

// Test support: a function called with the temporary file's path after it
// has been written and synced, just before it is renamed into place.
void ldifStoreSetBeforeRenameHook(void (*hook)(const char* temporaryPath));

#endif  // ZEB_PLATFORM_WYD_LDIF_STORE_H_
