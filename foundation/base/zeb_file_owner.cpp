// Whose a file is.
#include "foundation/base/zeb_file_owner.h"

#include <pwd.h>
#include <unistd.h>

namespace {

// Judges a stat result by type, owner and link count, and words a refusal with the owner's name.
const char* KindOf(const struct stat& file) {
  if (S_ISLNK(file.st_mode)) return "a symbolic link";
  if (S_ISFIFO(file.st_mode)) return "a FIFO";
  if (S_ISDIR(file.st_mode)) return "a folder";
  if (S_ISSOCK(file.st_mode)) return "a socket";
  if (!S_ISREG(file.st_mode)) return "a device";
  return file.st_nlink == 1 ? "a file" : "a file with several links";
}

}  // namespace

std::string NotOwnFile(const char* path, const struct stat& file) {
  // The effective uid is compared, as that is the user new files normally belong to.
  if (S_ISREG(file.st_mode) && file.st_uid == geteuid() && file.st_nlink == 1) return "";
  return std::string(path) + " is " + KindOf(file) + " of user " + ZebUserName(file.st_uid);
}

std::string ZebUserName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  // An unknown uid gives 0 with found still null, so both are tested; uid 1234 without an entry
  // becomes "#1234".
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return "#" + std::to_string(uid);
}
