// The buffered audit log file: appends of whole records at a settled end
// under the file's lock, plain appends, and reads that can go on past an
// end found before.
#include "auditlog/zebu_file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "auditfile/audit_cut_back.h"
#include "auditfile/audit_record_walk.h"

namespace {

// Size of the read and the write buffer, 262144 bytes, and the limit beyond which data bypasses
// them.
constexpr size_t kBufferSize = 256 * 1024;

}  // namespace

// Drops what is still buffered: a writer that wants its last records kept must call flush() or
// close() first.
zebuFileStream::~zebuFileStream() { abandon(); }

bool zebuFileStream::open(const char* path, int flags, mode_t mode) {
  // The old file is closed before the new one is tried, so a failed open leaves the stream closed.
  abandon();
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  if (writable) flags |= O_APPEND;  // every write goes to the end, whoever else writes
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  adopt(fd, writable);
  // Set after adopt(), which clears the path.
  path_ = path;
  return true;
}

// The stream starts again as a plain one, so appendRecords() has to be called after each open.
// O_APPEND is not added here; the descriptor keeps the flags it came with.
void zebuFileStream::adopt(int fd, bool writable) {
  abandon();
  fd_ = fd;
  writable_ = writable;
  error_ = 0;
  records_ = false;
  endReport_ = nullptr;
  appender_.reset();
  path_.clear();
  bufferOffset_ = 0;
  readLength_ = readPos_ = 0;
  writeLength_ = 0;
}

bool zebuFileStream::appendRecords(EndReport report) {
  // The appender writes with O_APPEND, which every writable stream has.
  if (!writable_) {
    errno = EBADF;
    return false;
  }
  // The choice is made when data is written, not when it is buffered: bytes still pending now will
  // go out as records too.
  records_ = true;
  endReport_ = std::move(report);
  return true;
}

// The lock is held until return, over both the settle and the append. The explanations are stored
// under the same number that errno gets, which is how explanation() finds them.
bool zebuFileStream::appendLocked(const unsigned char* data, size_t n) {
  Hold hold(*this, AuditFileLock::kExclusive);
  if (!hold.held()) {
    errno = hold.error();
    return false;
  }
  int error = 0;
  if (data != nullptr) {
    error = appender_.append(fd_, data, n, endReport_);
    if (error == ESTALE)
      explain(ESTALE, "the log was removed or replaced while this run wrote it: its records are refused", path_);
    if (error == EPERM) explain(EPERM, appender_.refusal(), path_);
    if (error == EAGAIN) explain(EAGAIN, kAuditChangedText, path_);
  } else {
    // Settled again when another program cut the file under the settle.
    for (int tries = 0; tries < 3 && (tries == 0 || error == EAGAIN); ++tries) {
      struct stat st;
      // The size is taken anew on each try, since a size gone stale is what a retry is for. The
      // first try is made in any case, the second and third only after EAGAIN; another error ends
      // the loop at once.
      error = fstat(fd_, &st) != 0 ? errno : appender_.settle(fd_, uint64_t(st.st_size), endReport_);
    }
  }
  errno = error;
  return error == 0;
}

bool zebuFileStream::settleEnd(uint64_t* end) {
  // Records still in the write buffer are not written first and do not count in the end. On
  // failure *end is left as it was.
  if (!appendLocked(nullptr, 0)) return false;
  *end = appender_.end().end;
  return true;
}

bool zebuFileStream::empty() {
  Hold hold(*this, AuditFileLock::kExclusive);
  if (!hold.held()) {
    errno = hold.error();
    return false;
  }
  if (const int error = auditCutBack(fd_, 0); error != 0) {
    errno = error;
    return false;
  }
  // Told under the same lock, so that the next append does not start from the end known before.
  // Pending writes and the read position are not touched; CLogFile calls this on a freshly opened
  // stream.
  appender_.emptied(fd_);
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
    // Steps over the spent buffer before its length is cleared, which keeps readOffset() right. At
    // the end of the file the length is 0, so repeated tries do not move the offset.
    bufferOffset_ += readLength_;
    readLength_ = readPos_ = 0;
    // Asked for 300000 bytes with 1000 buffered, the loop copies the 1000 and reads the other
    // 299000 directly, as they are no fewer than 262144.
    if (n - done >= kBufferSize) {  // a large read goes straight to the caller
      ssize_t got = auditReadAt(fd_, out + done, n - done, bufferOffset_);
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
    ssize_t got = auditReadAt(fd_, readBuffer_.get(), kBufferSize, bufferOffset_);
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
  // The buffer is dropped even when offset lies inside it, so the next read takes the bytes from
  // the file again. CLogFile relies on this when it returns to a record that was still being
  // written.
  readLength_ = readPos_ = 0;
  return true;
}

bool zebuFileStream::append(const void* data, size_t n) {
  if (!writable_) {
    errno = EBADF;
    return false;
  }
  // The flush comes before the copy, so one append is not split between two flushes. With 200000
  // bytes pending and 100000 new, the 200000 are written and the 100000 start the buffer.
  if (writeLength_ + n > kBufferSize && !flush()) return false;
  // The buffer is empty here, as the test above has flushed it, so the direct write keeps the
  // order.
  if (n > kBufferSize) return write(static_cast<const unsigned char*>(data), n);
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
  // After a failed flush the next one finds nothing pending and returns true, so the first failure
  // must not be ignored.
  writeLength_ = 0;  // written or cut back: either way no longer pending
  return write(writeBuffer_.get(), n);
}

bool zebuFileStream::write(const unsigned char* data, size_t n) {
  if (records_) return appendLocked(data, n);
  for (size_t done = 0; done < n;) {
    const ssize_t wrote = ::write(fd_, data + done, n - done);
    if (wrote > 0) {
      done += size_t(wrote);
    } else if (wrote == 0 || errno != EINTR) {
      // A write of 0 bytes sets no errno, so one is supplied for the caller.
      if (wrote == 0) errno = ENOSPC;
      return false;
    }
  }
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
    // Offset 0 with length 0 means the whole file. Waiting before the write covers pages already
    // on their way to disk that were changed again since.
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
  // Saved because the calls below may change errno. The first failure is the one reported: if
  // flush and close both fail, the caller sees the flush's error.
  int saved = errno;
  if (records_) appender_.leaveHint(fd_);
  if (::close(fd_) != 0 && ok) {  // not retried: the descriptor is gone either way
    ok = false;
    saved = errno;
  }
  fd_ = -1;
  errno = saved;
  return ok;
}

void zebuFileStream::abandon() {
  // The lock is given up while the descriptor is still open.
  lock_.give();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writeLength_ = 0;
  readLength_ = readPos_ = 0;
}
