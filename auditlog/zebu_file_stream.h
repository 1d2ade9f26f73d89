// zebuFileStream: an audit log file read and written through buffers of its
// own over a descriptor. A stream of records (appendRecords) writes as every
// writer of audit logs does (auditfile/audit_append.h): each flush holds the
// file's lock, settles the file's end and writes the buffered records there,
// all or none. Any other stream (a temporary or private file) appends plainly.
// Reads are buffered; a read that found the end of the file may be retried
// and then sees what was appended since.
#ifndef ZEB_AUDITLOG_ZEBU_FILE_STREAM_H_
#define ZEB_AUDITLOG_ZEBU_FILE_STREAM_H_

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "auditfile/audit_append.h"
#include "auditfile/audit_file_lock.h"

// Writes the pages of the file open as fd to disk and waits for them,
// without its metadata; a write-back that failed since the descriptor was
// opened is reported. 0 or the error number.
int zebuWriteBack(int fd);

class zebuFileStream {
 public:
  zebuFileStream() = default;
  ~zebuFileStream();
  zebuFileStream(const zebuFileStream&) = delete;
  zebuFileStream& operator=(const zebuFileStream&) = delete;

  // Opens path with the open flags (O_CLOEXEC and O_NOCTTY are added; files
  // are made with mode, under the umask). false with errno set.
  bool open(const char* path, int flags, mode_t mode = 0660);
  // Takes over an open descriptor.
  void adopt(int fd, bool writable);
  // Makes every flush of this open file append whole records as the audit
  // logs' writers do. report is told what settling the end cut back or
  // left in place; a file that does not begin with a record gets nothing
  // (EBADMSG). false with errno.
  using EndReport = AuditReport;
  bool appendRecords(EndReport report);
  // Under the file's lock, makes the file end on a record boundary now: its
  // end in *end. false with errno (EBADMSG for a file that is no audit log).
  bool settleEnd(uint64_t* end);
  // Empties the file under its lock. false with errno.
  bool empty();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // What the last failure with that error number (ETIMEDOUT: a wait for
  // another process passed its bound) came from, and the file it names;
  // empty when the stream knows no more than the number.
  const std::string& explanation(int error) const { return error == explained_ ? explanation_ : kNone; }
  const std::string& explainedFile() const { return explainedFile_; }

  // Reads up to n bytes: the count read. Fewer than n at the end of the
  // file, or after an error, which lastError() then holds (0 at the end).
  size_t read(void* to, size_t n);
  int lastError() const { return error_; }
  // Offset of the next byte that read() gives; reads do not depend on the
  // descriptor's own offset.
  uint64_t readOffset() const { return bufferOffset_ + readPos_; }
  // Moves reading to offset (writes are flushed first). false with errno.
  bool seek(uint64_t offset);

  // Appends n bytes (whole records in a stream of records; they reach the
  // file at the next flush, or at once when they do not fit the buffer).
  // false when the flush that it needed failed.
  bool append(const void* data, size_t n);
  // Writes what is buffered to the end of the file. false with errno after
  // cutting the file back.
  bool flush();
  // flush() and fdatasync.
  bool sync();
  // flush() and the file's pages written to disk and waited for: its data
  // without the metadata (size, blocks) that fdatasync or a sync of the
  // file system adds.
  bool writeBack();
  // Drops the buffered records that no flush has written.
  void discard() { writeLength_ = 0; }
  // flush() and close; false when either failed. The stream is closed after
  // the call either way.
  bool close();
  // Closes without writing what is buffered.
  void abandon();

  // The file's lock, held for the object's life; one that passed its bound
  // leaves what held it up with the stream (explanation()).
  class Hold : public AuditFileHold {
   public:
    Hold(zebuFileStream& stream, AuditFileLock::Kind kind)
        : AuditFileHold(stream.lock_, stream.fd_, kind) {
      if (error() == ETIMEDOUT) stream.explain(ETIMEDOUT, stream.lock_.refusal(), stream.path_);
    }
  };

 private:
  void explain(int error, std::string text, std::string file) {
    explained_ = error;
    explanation_ = std::move(text);
    explainedFile_ = std::move(file);
  }
  bool write(const unsigned char* data, size_t n);
  // Under the lock: the settle (data null) or the append of n bytes.
  bool appendLocked(const unsigned char* data, size_t n);

  int fd_ = -1;
  bool writable_ = false;
  int error_ = 0;
  bool records_ = false;         // appends go through appender_, under the lock
  EndReport endReport_;
  AuditFileLock lock_;
  AuditAppender appender_;
  std::string path_;             // the path the file was opened at
  int explained_ = 0;            // the error of the last failure explained
  std::string explanation_;
  std::string explainedFile_;
  static inline const std::string kNone;

  std::unique_ptr<unsigned char[]> readBuffer_;
  uint64_t bufferOffset_ = 0;  // file offset of readBuffer_[0]
  size_t readLength_ = 0;
  size_t readPos_ = 0;

  std::unique_ptr<unsigned char[]> writeBuffer_;
  size_t writeLength_ = 0;
};

#endif  // ZEB_AUDITLOG_ZEBU_FILE_STREAM_H_
