// Claiming a file name of one's own.
#include "foundation/zeb_own_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/zeb_trace.h"

// Checks that a path is free or already holds a plain file of this process's user.
// ClaimOwnFileName returns 1 when the name can be used and 0 when it cannot. As root it tries to
// remove whatever else is there; for another user it only reports what the entry is and whose,
// through ownFileReporter if that is set.
ZEB_TRACE_UNIT("ZEB.ownfile")

OwnFileReporter ownFileReporter = nullptr;

namespace {

const char* KindOf(const struct stat& file) {
  if (S_ISLNK(file.st_mode)) return "a symbolic link";
  if (S_ISFIFO(file.st_mode)) return "a FIFO";
  if (S_ISDIR(file.st_mode)) return "a folder";
  if (S_ISSOCK(file.st_mode)) return "a socket";
  if (!S_ISREG(file.st_mode)) return "a device";
  return file.st_nlink == 1 ? "a file" : "a file with several links";
}

// "a FIFO of user name" (or of user #uid).
void Describe(const struct stat& file, char* out, size_t size) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(file.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    snprintf(out, size, "%s of user %s", KindOf(file), found->pw_name);
  else
    snprintf(out, size, "%s of user #%u", KindOf(file), static_cast<unsigned>(file.st_uid));
}

void Report(const char* text) {
  ZEB_FLOW("%s", text);
  OwnFileReporter reporter = ownFileReporter;
  if (reporter != nullptr) reporter(text);
}

}  // namespace

int ClaimOwnFileName(const char* path) {
  struct stat file;
  if (lstat(path, &file) != 0) return errno == ENOENT;
  // With a second hard link, writing here would also change a file known under another name, so
  // such a file does not count.
  if (S_ISREG(file.st_mode) && file.st_uid == geteuid() && file.st_nlink == 1) return 1;
  char what[320];
  Describe(file, what, sizeof what);
  char text[512];
  if (geteuid() == 0) {
    // rmdir takes only an empty folder, so a filled one is reported and refused. ENOENT means the
    // entry vanished meanwhile, which frees the name.
    if ((S_ISDIR(file.st_mode) ? rmdir(path) : unlink(path)) == 0 || errno == ENOENT) {
      snprintf(text, sizeof text, "%s is %s: removed, a file of this process takes its place",
               path, what);
      Report(text);
      return 1;
    }
    snprintf(text, sizeof text, "%s is %s and cannot be removed: %s", path, what, strerror(errno));
    Report(text);
    return 0;
  }
  snprintf(text, sizeof text, "%s is %s, not a file of this user: that user or root must remove it",
           path, what);
  Report(text);
  return 0;
}
