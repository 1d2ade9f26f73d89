// The restart file: its records, reading, appending and the rewrite through
// a new file renamed into place.
#include "elements/restart_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/global_info.h"
#include "elements/lock_order.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_trace.h"
#include "platform/jol/uvo_log.h"

ZEB_TRACE_UNIT("ZEB.elements.restart")

namespace {

constexpr mode_t kFileMode = 0600;

// A file that only this user or root can have written.
bool Trusted(int fd) {
  struct stat file;
  return fstat(fd, &file) == 0 && S_ISREG(file.st_mode) &&
         (file.st_uid == geteuid() || file.st_uid == 0) &&
         (file.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Writes all of size bytes; false (errno set) when they do not all go out.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The report of a file error names the file; where is the caller's place.
void ReportFile(ZebSourcePlace where, const char* function, unsigned code, const char* codeName,
                int error, const std::string& path) {
  const std::string detail = std::string(codeName) + " " + path;
  zebError(nullptr, 10000 + code, 100, static_cast<unsigned long>(error), 0, ZEB_SEVERITY_ERROR,
           where.line, function, ZEB_VERSION, where.file, detail.c_str());
}

// A temporary file of a rewrite ("zebrst.XXXXXX" beside the file) that a
// crash left behind: this user's regular file with the six characters of
// mkostemp after the name and the dot.
bool IsStaleTemporary(int folder, const char* name, const std::string& base) {
  if (strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.' ||
      strlen(name + base.size() + 1) != 6)
    return false;
  struct stat file;
  return fstatat(folder, name, &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode) &&
         file.st_uid == geteuid();
}

}  // namespace

ILSFile::ILSFile() : Version(0), ProcessValid(0), ElementType(0), Name{}, process(nullptr) {}

ILSFile::ILSFile(const char* name, uint32_t elementType, const ProcInfo* record)
    : Version(ZEB_RESTART_VERSION),
      ProcessValid(1),
      ElementType(elementType),
      Name{},
      process(*record) {
  UVO_CopyUnpad(Name, name, ZEB_RESTART_NAME_SIZE - 4);
}

int ILSFile::IsPidValid() const { return ProcessValid && process.IsPidValid(); }

int ILSFile::IsProcessActive() { return ProcessValid && process.IsProcessActive(); }

void ILSFile::Print() const {
  ZEB_FLOW("Version = %d", static_cast<int>(Version));
  ZEB_FLOW("ProcessValid = %d", static_cast<int>(ProcessValid));
  ZEB_FLOW("ElementType = %d", static_cast<int>(ElementType));
  ZEB_FLOW("Name = %.*s", static_cast<int>(sizeof Name), Name);
  process.Print();
}

RestartFile::RestartFile() { lock_.Init("File Lock"); }

RestartFile::RestartFile(std::string path, SyncFunction sync) : path_(std::move(path)), sync_(sync) {
  lock_.Init("File Lock");
}

RestartFile::~RestartFile() { Close(); }

const std::string& RestartFile::Path() {
  if (path_.empty()) path_ = GInfo.restartFile;
  return path_;
}

void RestartFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void RestartFile::RemoveStaleTemporaries() {
  const std::string& path = Path();
  const size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* folder = opendir(folderPath.c_str());
  if (folder == nullptr) return;
  for (const struct dirent* entry; (entry = readdir(folder)) != nullptr;) {
    if (!IsStaleTemporary(dirfd(folder), entry->d_name, base)) continue;
    ZEB_FLOW("Removing %s%s, left by an interrupted rewrite", folderPath.c_str(), entry->d_name);
    unlinkat(dirfd(folder), entry->d_name, 0);
  }
  closedir(folder);
}

std::vector<ILSFile> RestartFile::Read() {
  RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
  std::vector<ILSFile> records;
  if (fd_ >= 0) {
    ZEB_FLOW("Closing restart file %s", Path().c_str());
    Close();
  }
  // A rewrite of this process that runs has its new file there.
  if (rewrites_ == 0) RemoveStaleTemporaries();
  ZEB_FLOW("Opening restart file %s for reading", Path().c_str());
  int fd = open(Path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ZEB_FLOW("Error %d from ZEB_FOPEN of %s", errno, Path().c_str());
    return records;
  }
  if (!Trusted(fd)) {
    ZEB_FLOW("Restart file %s refused: not a regular file of this user or root", Path().c_str());
    close(fd);
    return records;
  }
  ZEB_FLOW("Opened restart file %s for reading", Path().c_str());
  for (;;) {
    ILSFile record;
    size_t got = 0;
    while (got < sizeof record) {
      ssize_t n = read(fd, reinterpret_cast<char*>(&record) + got, sizeof record - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < sizeof record) break;  // the end, or a short last record
    ZEB_FLOW("Read record from restart file %s", Path().c_str());
    if (record.Version != ZEB_RESTART_VERSION) {
      ZEB_FLOW("Version = %d, expect %d", static_cast<int>(record.Version),
               static_cast<int>(ZEB_RESTART_VERSION));
      break;
    }
    records.push_back(record);
  }
  close(fd);
  return records;
}

int RestartFile::OpenForAppend() {
  fd_ = open(Path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd_ < 0) return errno;
  if (!Trusted(fd_)) {
    Close();
    return EPERM;
  }
  return 0;
}

uint32_t RestartFile::Append(const ILSFile& record, const char* function) {
  RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
  if (collections_ > 0) appended_.push_back(record);
  if (fd_ < 0) {
    if (int error = OpenForAppend(); error != 0) {
      ZEB_FLOW("Error %d opening file %s", error, Path().c_str());
      ReportFile(ZEB_HERE, function, ZEBRC_FAILED_FILE_OPEN, "ZEBRC_FAILED_FILE_OPEN", error,
                 Path());
      return ZEBRC_FAILED_FILE_OPEN;
    }
  }
  record.Print();
  struct stat before;
  const bool sized = fstat(fd_, &before) == 0;
  if (!WriteAll(fd_, &record, sizeof record)) {
    const int error = errno;
    ZEB_FLOW("Error %d writing to file %s", error, Path().c_str());
    ReportFile(ZEB_HERE, function, ZEBRC_FAILED_FILE_WRITE, "ZEBRC_FAILED_FILE_WRITE", error,
               Path());
    // A part of a record would shift every record appended after it.
    if (sized && ftruncate(fd_, before.st_size) != 0)
      ZEB_FLOW("Error %d cutting %s back", errno, Path().c_str());
    Close();
    return ZEBRC_FAILED_FILE_WRITE;
  }
  return 0;
}

void RestartFile::Collect() {
  RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
  if (collections_++ == 0) appended_.clear();
}

void RestartFile::EndRewrite() {
  --rewrites_;
  if (collections_ > 0 && --collections_ == 0) appended_.clear();
}

uint32_t RestartFile::Rewrite(std::vector<ILSFile> records) {
  constexpr char kFunction[] = "StatBEList::TestInlineServices";
  // The new file is written and synced without the lock: appends go on
  // meanwhile, into the file and into appended_, which only grows while a
  // collection lasts (rewrites of passes that overlap share it).
  size_t taken = 0;
  {
    RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
    records.insert(records.end(), appended_.begin(), appended_.end());
    taken = appended_.size();
    ++rewrites_;
  }
  std::string temporary = Path() + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    const int error = errno;
    ZEB_FLOW("Error %d opening file %s", error, temporary.c_str());
    ReportFile(ZEB_HERE, kFunction, ZEBRC_FAILED_FILE_OPEN, "ZEBRC_FAILED_FILE_OPEN", error,
               temporary);
    RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
    EndRewrite();
    return ZEBRC_FAILED_FILE_OPEN;
  }
  const auto writeRecords = [fd](const ILSFile* first, const ILSFile* end) {
    for (const ILSFile* record = first; record != end; ++record) {
      record->Print();
      if (!WriteAll(fd, record, sizeof *record)) return errno;
    }
    return 0;
  };
  int error = writeRecords(records.data(), records.data() + records.size());
  if (error == 0 && sync_(fd) != 0) error = errno;
  bool late = false;
  bool renamed = false;
  {
    RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
    // The records appended since they were taken, then the new file in
    // place: appends from now on go to it.
    late = appended_.size() > taken;
    if (error == 0)
      error = writeRecords(appended_.data() + taken, appended_.data() + appended_.size());
    EndRewrite();
    if (error == 0 && rename(temporary.c_str(), Path().c_str()) != 0) error = errno;
    renamed = error == 0;
    if (renamed) {
      Close();
      if (int openError = OpenForAppend(); openError != 0)
        ZEB_FLOW("Error %d opening file %s", openError, Path().c_str());
    }
  }
  // The late records are synced too, once appends no longer wait.
  if (renamed && late && sync_(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ZEB_FLOW("Error %d writing to file %s", error, Path().c_str());
    ReportFile(ZEB_HERE, kFunction, ZEBRC_FAILED_FILE_WRITE, "ZEBRC_FAILED_FILE_WRITE", error,
               Path());
    if (!renamed) unlink(temporary.c_str());
    return ZEBRC_FAILED_FILE_WRITE;
  }
  return 0;
}
