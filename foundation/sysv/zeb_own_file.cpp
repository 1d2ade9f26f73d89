// Claiming a file name of one's own.
#include "foundation/sysv/zeb_own_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/base/zeb_file_owner.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.ownfile")

OwnFileReporter ownFileReporter = nullptr;

namespace {

void Report(const std::string& text) {
  ZEB_FLOW("%s", text.c_str());
  OwnFileReporter reporter = ownFileReporter;
  if (reporter != nullptr) reporter(text.c_str());
}

// A suffix that nobody can foresee: 64 random bits in hex.
std::string RandomSuffix() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // Without the kernel's generator, a clock and a stack address still
    // change at every call.
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           reinterpret_cast<uintptr_t>(&bits);
  }
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// Moves what stands at path aside, within its folder, under a name that
// says whose it was: path.planted-by-USER, or, when that name is taken,
// the same with a random suffix, which the planter cannot make in advance.
// rename never follows a link and never replaces anything here; a folder
// goes with its whole content untouched. The new name, or "" with errno
// set when nothing could be moved.
std::string MoveAside(const char* path, uid_t owner) {
  const std::string base = std::string(path) + ".planted-by-" + ZebUserName(owner);
  constexpr int kAttempts = 8;
  for (int n = 0; n < kAttempts; ++n) {
    const std::string aside = n == 0 ? base : base + "." + RandomSuffix();
    if (renameat2(AT_FDCWD, path, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return "";
  }
  return "";
}

}  // namespace

int ClaimOwnFileName(const char* path) {
  struct stat file;
  if (lstat(path, &file) != 0) return errno == ENOENT;
  const std::string what = NotOwnFile(path, file);
  if (what.empty()) return 1;
  if (geteuid() != 0) {
    Report(what + ", not a file of this user: that user or root must remove it");
    return 0;
  }
  // Root neither deletes another's tree nor follows its links: the entry
  // is moved out of the way whole, for its owner or an administrator to see.
  const std::string aside = MoveAside(path, file.st_uid);
  if (!aside.empty()) {
    Report(what + ": moved aside to " + aside + ", a file of this process takes its place");
    return 1;
  }
  if (errno == ENOENT) return 1;
  Report(what + " and cannot be moved aside: " + strerror(errno));
  return 0;
}
