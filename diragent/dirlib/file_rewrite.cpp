// Safe rewriting of a whole file: temporary file, checked writes, fsync,
// rename, folder sync; the previous file kept by a link or a copy.
#include "diragent/dirlib/file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wytds {

namespace {

std::string Cause(const std::string& file, int err) { return file + ": " + std::strerror(err ? err : EIO); }

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside name, its path in temp; -1 with errno on failure.
int Temporary(const std::string& name, std::string& temp) {
  temp = name + ".XXXXXX";
  return mkostemp(temp.data(), O_CLOEXEC);
}

void SyncFolder(const std::string& path) {
  int fd = open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // some file systems cannot sync a folder; the rename stands all the same
  close(fd);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies source into out and syncs it; false with errno on failure.
bool CopyInto(const std::string& source, int out) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  int err = errno;
  close(in);
  errno = err;
  return ok && fsync(out) == 0;
}

// Makes backup name the file that path names now: a hard link made under a
// temporary name and renamed into place, or a copy where links fail.
bool Backup(const std::string& path, const std::string& backup, std::string& error) {
  std::string temp;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = Temporary(backup, temp);
    if (fd < 0) {
      error = Cause(backup, errno);
      return false;
    }
    close(fd);
    unlink(temp.c_str());
    if (link(path.c_str(), temp.c_str()) == 0) break;
    int err = errno;
    if (err == EEXIST) continue;
    if (err != EPERM && err != EXDEV && err != EMLINK && err != ENOTSUP && err != ENOSYS) {
      error = Cause(backup, err);
      return false;
    }
    fd = Temporary(backup, temp);
    if (fd < 0 || !CopyInto(path, fd)) {
      err = errno;
      if (fd >= 0) {
        close(fd);
        unlink(temp.c_str());
      }
      error = Cause(backup, err);
      return false;
    }
    close(fd);
    break;
  }
  if (rename(temp.c_str(), backup.c_str()) != 0) {
    error = Cause(backup, errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool rewrite_file(const std::string& path, const char* backupSuffix, const std::function<bool(FILE*)>& write,
                  std::string& error) {
  struct stat old;
  bool existed = stat(path.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) {
    error = Cause(path, errno);
    return false;
  }
  if (existed && !S_ISREG(old.st_mode)) {
    error = path + ": not a regular file";
    return false;
  }
  std::string temp;
  int fd = Temporary(path, temp);
  if (fd < 0) {
    error = Cause(path, errno);
    return false;
  }
  auto fail = [&](int err) {
    error = Cause(path, err);
    unlink(temp.c_str());
    return false;
  };
  if (fchmod(fd, existed ? old.st_mode & 07777 : 0600) != 0) {
    int err = errno;
    close(fd);
    return fail(err);
  }
  FILE* file = fdopen(fd, "w");
  if (!file) {
    int err = errno;
    close(fd);
    return fail(err);
  }
  errno = 0;
  bool written = write(file) && !std::ferror(file);
  int err = errno;
  if (written && std::fflush(file) != 0) written = false, err = errno;
  if (written && fsync(fileno(file)) != 0) written = false, err = errno;
  if (std::fclose(file) != 0 && written) written = false, err = errno;
  if (!written) return fail(err);
  if (existed && !Backup(path, path + backupSuffix, error)) {
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  SyncFolder(path);
  return true;
}

}  // namespace wytds
