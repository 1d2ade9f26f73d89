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
#include <set>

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

// Appends one record whole to the file path, open as fd for appending; a
// part of it that a failure leaves is cut off again, because it would shift
// every record appended after it. 0 or errno.
int AppendWhole(int fd, const ILSFile& record, const std::string& path) {
  struct stat before;
  const bool sized = fstat(fd, &before) == 0;
  if (WriteAll(fd, &record, sizeof record)) return 0;
  const int error = errno;
  if (sized && ftruncate(fd, before.st_size) != 0)
    ZEB_FLOW("Error %d cutting %s back", errno, path.c_str());
  return error;
}

// The process of a record as the files' sets hold it: the element's name
// and the compared bytes of the process's identity.
std::string ProcessOf(const ILSFile& record) {
  std::string process(record.Name, strnlen(record.Name, sizeof record.Name));
  process += '\0';
  process.append(reinterpret_cast<const char*>(record.process.id.ProcessId),
                 ZEB_PROCESS_ID_COMPARED);
  return process;
}

// Writes the records whose processes held lacks into the new file fd,
// adding their processes to held. 0 or errno.
int WriteNew(int fd, const std::vector<ILSFile>& records, std::set<std::string>& held) {
  for (const ILSFile& record : records) {
    if (!held.insert(ProcessOf(record)).second) continue;
    record.Print();
    if (!WriteAll(fd, &record, sizeof record)) return errno;
  }
  return 0;
}

// True when both descriptors are open on one file.
bool SameFile(int a, int b) {
  struct stat first, second;
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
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

RestartFile::RestartFile(std::string path) : path_(std::move(path)) { lock_.Init("File Lock"); }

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
  inFile_.clear();
  if (fd_ >= 0) {
    ZEB_FLOW("Closing restart file %s", Path().c_str());
    Close();
  }
  // A rewrite of this process that runs has its new file there.
  if (!rewriting_) RemoveStaleTemporaries();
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
  for (const ILSFile& record : records) inFile_.insert(ProcessOf(record));
  return records;
}

int RestartFile::OpenForAppend() {
  fd_ = open(Path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd_ < 0) return errno;
  if (!Trusted(fd_)) {
    Close();
    return EPERM;
  }
  // A rewrite has renamed its new file into place and not yet taken it as
  // the file: appends go into it as the new file until it does.
  if (newFd_ >= 0 && SameFile(fd_, newFd_)) {
    Close();
    return 0;
  }
  // A file that is not the one known (made anew, or with a part of a
  // record) may lack any process: none is left out as held.
  struct stat file;
  const size_t known = inFile_.size() * sizeof(ILSFile);
  if (fstat(fd_, &file) != 0 || static_cast<size_t>(file.st_size) != known) inFile_.clear();
  return 0;
}

uint32_t RestartFile::Append(const ILSFile& record, const char* function) {
  RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
  const int lost = rewriting_ ? KeepForRewrite(record) : 0;
  const uint32_t result = AppendToFile(record, function);
  if (result != 0 || lost == 0) return result;
  ZEB_FLOW("Error %d writing to file %s", lost, Path().c_str());
  ReportFile(ZEB_HERE, function, ZEBRC_FAILED_FILE_WRITE, "ZEBRC_FAILED_FILE_WRITE", lost, Path());
  return ZEBRC_FAILED_FILE_WRITE;
}

int RestartFile::KeepForRewrite(const ILSFile& record) {
  if (newFd_ < 0) {
    appended_.push_back(record);
    return 0;
  }
  const std::string process = ProcessOf(record);
  if (inNewFile_.count(process) != 0) return 0;
  if (int error = AppendWhole(newFd_, record, newPath_); error != 0) {
    // A rewrite that has not renamed its new file yet gives it up.
    if (newFileError_ == 0) newFileError_ = error;
    return renaming_ ? error : 0;
  }
  inNewFile_.insert(process);
  return 0;
}

uint32_t RestartFile::AppendToFile(const ILSFile& record, const char* function) {
  if (fd_ < 0) {
    if (int error = OpenForAppend(); error != 0) {
      ZEB_FLOW("Error %d opening file %s", error, Path().c_str());
      ReportFile(ZEB_HERE, function, ZEBRC_FAILED_FILE_OPEN, "ZEBRC_FAILED_FILE_OPEN", error,
                 Path());
      return ZEBRC_FAILED_FILE_OPEN;
    }
    if (fd_ < 0) return 0;  // the rewrite's new file, which took the record
  }
  const std::string process = ProcessOf(record);
  if (inFile_.count(process) != 0) return 0;
  record.Print();
  if (int error = AppendWhole(fd_, record, Path()); error != 0) {
    ZEB_FLOW("Error %d writing to file %s", error, Path().c_str());
    ReportFile(ZEB_HERE, function, ZEBRC_FAILED_FILE_WRITE, "ZEBRC_FAILED_FILE_WRITE", error,
               Path());
    Close();
    return ZEBRC_FAILED_FILE_WRITE;
  }
  inFile_.insert(process);
  return 0;
}

bool RestartFile::Collect() {
  RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
  if (rewriting_) return false;
  rewriting_ = true;
  appended_.clear();
  return true;
}

void RestartFile::EndRewrite() {
  rewriting_ = false;
  renaming_ = false;
  appended_.clear();
  newFd_ = -1;
  newPath_.clear();
  inNewFile_.clear();
  newFileError_ = 0;
}

uint32_t RestartFile::Rewrite(std::vector<ILSFile> records) {
  constexpr char kFunction[] = "StatBEList::TestInlineServices";
  std::string temporary = Path() + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_APPEND | O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    const int error = errno;
    ZEB_FLOW("Error %d opening file %s", error, temporary.c_str());
    ReportFile(ZEB_HERE, kFunction, ZEBRC_FAILED_FILE_OPEN, "ZEBRC_FAILED_FILE_OPEN", error,
               temporary);
    RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
    EndRewrite();
    return ZEBRC_FAILED_FILE_OPEN;
  }
  // The records, then those appended meanwhile, without the lock, until
  // none wait: from then on each append writes into the new file too.
  std::set<std::string> held;
  int error = WriteNew(fd, records, held);
  while (error == 0) {
    std::vector<ILSFile> late;
    {
      RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
      late.swap(appended_);
      if (late.empty()) {
        newFd_ = fd;
        newPath_ = temporary;
        inNewFile_ = std::move(held);
        break;
      }
    }
    error = WriteNew(fd, late, held);
  }
  if (error == 0) RestartFileStep("rewrite:written");
  if (error == 0 && fsync(fd) != 0) error = errno;
  {
    RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
    if (error == 0) error = newFileError_;
    renaming_ = error == 0;
  }
  if (error == 0) {
    RestartFileStep("rewrite:synced");
    if (rename(temporary.c_str(), Path().c_str()) != 0)
      error = errno;
    else
      RestartFileStep("rewrite:renamed");
  }
  // The new file in place becomes the file that appends go to.
  int replaced = fd;
  {
    RankedHold<ZebMutex> hold(lock_, LockRank::RestartFile);
    if (error == 0) {
      replaced = fd_;
      fd_ = fd;
      inFile_ = std::move(inNewFile_);
    }
    EndRewrite();
  }
  if (replaced >= 0) close(replaced);
  if (error != 0) {
    ZEB_FLOW("Error %d writing to file %s", error, Path().c_str());
    ReportFile(ZEB_HERE, kFunction, ZEBRC_FAILED_FILE_WRITE, "ZEBRC_FAILED_FILE_WRITE", error,
               Path());
    unlink(temporary.c_str());
    return ZEBRC_FAILED_FILE_WRITE;
  }
  return 0;
}
