// zebuFileStream: an audit log file read and written through buffers of its
// own over a descriptor. Writes go to the end of the file in whole records:
// each flush holds the append lock (the lock file of a primary log that the
// audit plug-ins share, audit_log_lock.h, or else the OFD lock on the file
// itself, audit_append_lock.h), and a flush that fails cuts its own part
// back, so that the file always ends on a record boundary; one held up
// inside its records finishes them only into a file that still ends with
// its part (audit_log_end.h). A stream that watches the end of a log also
// cuts back, before it writes, a partial record that a writer which ended
// inside its write left there, or bytes behind the records that are no
// record. Reads are buffered; a read that found the end of the file may be
// retried and then sees what was appended since.
#ifndef ZEB_AUDITLOG_ZEBU_FILE_STREAM_H_
#define ZEB_AUDITLOG_ZEBU_FILE_STREAM_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "auditsvc/audit_log_end.h"
#include "auditsvc/audit_log_lock.h"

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
  // Orders the changes to the file with the lock file of the log at
  // logPath (made when make and missing) in place of the OFD lock on the
  // file, as the audit plug-ins do; a log without a lock file (on a file
  // system not known to order every appender) keeps the OFD lock. false
  // with errno. A lock file found cut short or replaced later is opened
  // again (and made) by the next write.
  bool useLogLock(const char* logPath, bool make);
  // Whether the changes are ordered by a lock file.
  bool hasLogLock() const { return logLock_.isOpen(); }
  // Under the append lock: tells the log's other writers that the file at
  // its path was replaced, cut or removed.
  void replaced();
  // Empties the file under the append lock and tells the other writers.
  // false with errno.
  bool empty();
  // Makes every write of this open file first make sure that the file ends
  // on a record boundary. report is told of a partial record or of bytes
  // that are no record cut back (state kWhole, cut > 0; error EBADMSG for
  // the second) and of a file that does not begin with a record
  // (kNotRecords), to which nothing is written.
  using EndReport = std::function<void(const AuditLogEnd& end, uint64_t cut)>;
  void watchEnd(EndReport report);
  // Under the append lock, makes the file end on a record boundary now:
  // its size afterwards in *end. false with errno (EBADMSG for a file that
  // does not begin with a record).
  bool settleEnd(uint64_t* end);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // What the last failure with that error number (ETIMEDOUT: a wait for
  // another process passed its bound; ESTALE: records refused after a write
  // cut short) came from, and the file it names (the log's lock file, or
  // the log); empty when the stream knows no more than the number.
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

  // Appends n bytes of whole records (they reach the file at the next flush,
  // or at once when they do not fit the buffer). false when the flush that
  // it needed failed.
  bool append(const void* data, size_t n);
  // Writes the buffered records to the end of the file under the append
  // lock. false with errno after cutting the file back.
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

  // The stream's append lock, held for the object's life; one that passed
  // its bound leaves what held it up with the stream (explanation()).
  class AppendHold : public AuditAppendHold {
   public:
    explicit AppendHold(zebuFileStream& stream, AuditAppendLock::Kind kind = AuditAppendLock::kExclusive)
        : AuditAppendHold(stream.logLock_, stream.fd_, kind) {
      stream.heldUp(*this);
    }
  };

 private:
  // Keeps what held up a hold of the append lock that passed its bound.
  void heldUp(const AuditAppendHold& hold);
  void explain(int error, std::string text, std::string file) {
    explained_ = error;
    explanation_ = std::move(text);
    explainedFile_ = std::move(file);
  }
  bool writeLocked(const unsigned char* data, size_t n);
  bool writeHeld(const AppendHold& hold, const unsigned char* data, size_t n);
  // Under the append lock: the file's size once it ends whole, from what
  // fstat gave. false with errno.
  bool settleLocked(const struct stat& st, uint64_t* end);
  // Runs held(hold) under the append lock and returns what it returns. A
  // lock file found cut short or replaced is opened again (and made) for
  // one more try; else false with errno when the lock is not had.
  template <class Held>
  bool underAppendLock(Held held);

  int fd_ = -1;
  bool writable_ = false;
  int error_ = 0;
  EndReport endReport_;          // set when the stream watches the end
  uint64_t wholeEnd_ = 0;        // a record boundary: the end after the last write
  AuditLogLock logLock_;         // the log's lock file, when it has one
  std::string path_;             // the path the file was opened at, or the log's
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
