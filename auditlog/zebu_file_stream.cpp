// The buffered audit log file: locked whole-record appends with cut-back,
// the end of a watched log made whole before each write, and reads that can
// go on past an end found before.
#include "auditlog/zebu_file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kBufferSize = 256 * 1024;

ssize_t ReadAt(int fd, void* to, size_t n, uint64_t offset) {
  ssize_t got;
  do {
    got = pread(fd, to, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

zebuFileStream::~zebuFileStream() { abandon(); }

bool zebuFileStream::open(const char* path, int flags, mode_t mode) {
  abandon();
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  if (writable) flags |= O_APPEND;  // every write goes to the end, whoever else writes
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  adopt(fd, writable);
  path_ = path;
  return true;
}

void zebuFileStream::adopt(int fd, bool writable) {
  abandon();
  fd_ = fd;
  writable_ = writable;
  error_ = 0;
  endReport_ = nullptr;
  wholeEnd_ = 0;
  path_.clear();
  bufferOffset_ = 0;
  readLength_ = readPos_ = 0;
  writeLength_ = 0;
}

void zebuFileStream::watchEnd(EndReport report) { endReport_ = std::move(report); }

bool zebuFileStream::useLogLock(const char* logPath, bool make) {
  path_ = logPath;
  if (logLock_.open(logPath, fd_, make) || errno == EREMOTE) return true;
  const int error = errno;
  if (error == ETIMEDOUT)
    explain(ETIMEDOUT, auditHolderText(0) + "; the lock file can be removed when no process is writing the log",
            logLock_.path());
  errno = error;
  return false;
}

void zebuFileStream::heldUp(const AuditAppendHold& hold) {
  if (hold.error() == ETIMEDOUT)
    explain(ETIMEDOUT, auditRefusalText(logLock_), logLock_.isOpen() ? logLock_.path() : path_);
}

template <class Held>
bool zebuFileStream::underAppendLock(Held held) {
  for (int attempt = 0;; ++attempt) {
    AppendHold hold(*this);
    if (hold.held()) return held(hold);
    const int error = hold.error();
    if (error != ESTALE || attempt != 0 || !logLock_.isOpen() || !useLogLock(path_.c_str(), true)) {
      errno = error;
      return false;
    }
  }
}

void zebuFileStream::replaced() {
  if (logLock_.isOpen()) logLock_.shared()->unknown();
}

bool zebuFileStream::empty() {
  return underAppendLock([this](const AppendHold&) {
    int rc;
    do {
      rc = ftruncate(fd_, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    wholeEnd_ = 0;
    replaced();
    return true;
  });
}

bool zebuFileStream::settleEnd(uint64_t* end) {
  return underAppendLock([this, end](const AppendHold&) {
    struct stat st;
    return fstat(fd_, &st) == 0 && settleLocked(st, end);
  });
}

bool zebuFileStream::settleLocked(const struct stat& st, uint64_t* end) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  *end = size;
  const AuditLockShared* shared = logLock_.isOpen() ? logLock_.shared() : nullptr;
  const uint64_t known = auditKnownEnd(shared, st.st_dev, st.st_ino, wholeEnd_);
  if (!endReport_ || size == known) return true;
  uint64_t cut = 0;
  const AuditLogEnd found = auditSettleLogEnd(fd_, known, size, &cut, auditWatchUntil(shared));
  if (found.state == AuditLogEnd::kBusy) {
    explain(ETIMEDOUT,
            "another writer is still writing the record at offset " + std::to_string(found.at) +
                ": run the command again",
            path_);
    errno = found.error;
    return false;
  }
  if (found.state == AuditLogEnd::kFailed) {
    errno = found.error;
    return false;
  }
  if (cut != 0 || found.state == AuditLogEnd::kNotRecords) endReport_(found, cut);
  if (found.state == AuditLogEnd::kNotRecords) {
    errno = EBADMSG;
    return false;
  }
  *end = wholeEnd_ = found.at;
  return true;
}

size_t zebuFileStream::read(void* to, size_t n) {
  error_ = 0;
  unsigned char* out = static_cast<unsigned char*>(to);
  size_t done = 0;
  while (done < n) {
    if (readPos_ < readLength_) {
      size_t take = std::min(n - done, readLength_ - readPos_);
      memcpy(out + done, readBuffer_.get() + readPos_, take);
      readPos_ += take;
      done += take;
      continue;
    }
    bufferOffset_ += readLength_;
    readLength_ = readPos_ = 0;
    if (n - done >= kBufferSize) {  // a large read goes straight to the caller
      ssize_t got = ReadAt(fd_, out + done, n - done, bufferOffset_);
      if (got <= 0) {
        error_ = got < 0 ? errno : 0;
        break;
      }
      bufferOffset_ += static_cast<size_t>(got);
      done += static_cast<size_t>(got);
      continue;
    }
    if (!readBuffer_) {
      readBuffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
      if (!readBuffer_) {
        error_ = ENOMEM;
        break;
      }
    }
    ssize_t got = ReadAt(fd_, readBuffer_.get(), kBufferSize, bufferOffset_);
    if (got <= 0) {
      error_ = got < 0 ? errno : 0;
      break;
    }
    readLength_ = static_cast<size_t>(got);
  }
  return done;
}

bool zebuFileStream::seek(uint64_t offset) {
  if (!flush()) return false;
  bufferOffset_ = offset;
  readLength_ = readPos_ = 0;
  return true;
}

bool zebuFileStream::append(const void* data, size_t n) {
  if (!writable_) {
    errno = EBADF;
    return false;
  }
  if (writeLength_ + n > kBufferSize && !flush()) return false;
  if (n > kBufferSize) return writeLocked(static_cast<const unsigned char*>(data), n);
  if (!writeBuffer_) {
    writeBuffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
    if (!writeBuffer_) {
      errno = ENOMEM;
      return false;
    }
  }
  memcpy(writeBuffer_.get() + writeLength_, data, n);
  writeLength_ += n;
  return true;
}

bool zebuFileStream::flush() {
  if (writeLength_ == 0) return true;
  size_t n = writeLength_;
  writeLength_ = 0;  // written or cut back: either way no longer pending
  return writeLocked(writeBuffer_.get(), n);
}

bool zebuFileStream::writeLocked(const unsigned char* data, size_t n) {
  return underAppendLock([this, data, n](const AppendHold& hold) { return writeHeld(hold, data, n); });
}

bool zebuFileStream::writeHeld(const AppendHold& hold, const unsigned char* data, size_t n) {
  struct stat st;
  uint64_t before = 0;
  if (fstat(fd_, &st) != 0 || !settleLocked(st, &before)) return false;
  AuditLockShared* shared = hold.shared();
  const AuditAppend appended = auditAppendRecords(fd_, data, n);
  if (appended.error == ESTALE) {
    // Held up inside its records while others wrote the file: the part it
    // left is theirs to cut back.
    explain(ESTALE,
            "this writer was held up inside its records at offset " + std::to_string(appended.began) +
                ", and others have written the log since: they are not written; leave the lock file alone while "
                "the log is written",
            path_);
  } else if (appended.error != 0 && shared != nullptr) {
    shared->forget();
  }
  if (appended.error != 0) {
    errno = appended.error;
    return false;
  }
  wholeEnd_ = before + n;
  if (shared != nullptr) shared->appended(st.st_dev, st.st_ino, wholeEnd_);
  return true;
}

bool zebuFileStream::sync() {
  if (!flush()) return false;
  int rc;
  do {
    rc = fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

int zebuWriteBack(int fd) {
  int rc;
  do {
    rc = sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

bool zebuFileStream::writeBack() {
  if (!flush()) return false;
  const int error = zebuWriteBack(fd_);
  errno = error;
  return error == 0;
}

bool zebuFileStream::close() {
  if (fd_ < 0) return true;
  bool ok = flush();
  int saved = errno;
  if (::close(fd_) != 0 && ok) {  // not retried: the descriptor is gone either way
    ok = false;
    saved = errno;
  }
  fd_ = -1;
  logLock_.close();
  errno = saved;
  return ok;
}

void zebuFileStream::abandon() {
  logLock_.close();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writeLength_ = 0;
  readLength_ = readPos_ = 0;
}
