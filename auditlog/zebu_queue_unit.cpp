// The storage-queue unit and the temporary queue unit.
#include "auditlog/zebu_queue_unit.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_blocks.h"
#include "auditlog/zebu_string.h"

// Shared by the units: 0 means that no client is registered. Each unit copies the handle into
// m_hClient, and termWydDflt clears only this one, so units should be closed before it runs.
uint32_t CLogQ::m_hWydDflt = 0;
wydDirInterface* CLogQ::m_pDirInt = nullptr;
RWCString* CLogQ::m_prsLogQClientName = nullptr;

namespace {

// 71 is 64 + 4 + 2 + 1; kCreateOptions is the same without the 64 that demands an existing queue.
constexpr uint32_t kOpenOptions = 71;          // output, input, browse, must exist
constexpr uint32_t kCreateOptions = 7;         // output, input, browse
constexpr uint32_t kTemporaryOptions = 35;     // output, input, temporary
constexpr uint32_t kExclusive = 16;
constexpr uint32_t kRemoteRefused = 2 | 4;     // input and browse
// This is kDestructive with kBrowseBit added; getNextRecord takes that bit off again to remove a
// message it has browsed.
constexpr uint32_t kBrowseNext = 0x8580;
constexpr uint32_t kDestructive = 0x8180;
constexpr uint32_t kTemporaryGet = 0x8100;
constexpr uint32_t kWait = 0x8;
constexpr uint32_t kBrowseBit = 0x400;
constexpr uint32_t kUnderCursor = 0x1000;
constexpr uint32_t kQueuePut = 0xA0;
constexpr uint32_t kTemporaryPut = 0xA2;

}  // namespace

// The first unit registers the shared client and later ones reuse it. A failed registration leaves
// the handle 0, so *ok is 0 and the next unit tries again.
CLogQ::CLogQ(unsigned long* ok) {
  m_iAccess = ZEBU_QACCESS_BROWSE | ZEBU_QACCESS_APPEND;
  if (m_hWydDflt == 0) m_hWydDflt = initClient(clientName(), &m_pDirInt);
  *ok = m_hWydDflt != 0 ? 1 : 0;
  m_hClient = m_hWydDflt;
}

// A unit may hold a client of its own without an open queue, for instance after Create, so both
// are tested.
CLogQ::~CLogQ() {
  if (m_hQueue != 0 || m_bOwnClient) Close();
}

// The constructor registers under this name, so m_prsLogQClientName has to be set before the first
// unit is made.
const char* CLogQ::clientName() {
  return m_prsLogQClientName != nullptr ? m_prsLogQClientName->data() : "ZEBUQIM";
}

// With a null error the text comes from the thread's last error, so the call must directly follow
// the one that failed, before other toolkit calls.
void CLogQ::report(const char* module, const char* function, const WYDERROR* error) const {
  char text[ZEBU_ERROR_TEXT_SIZE];
  displayMsg(2015, module, zebuFormatError(text, error), name(), function);
}

unsigned long CLogQ::setName(const char* name) {
  return setBoundedName(name, ZEBU_MAX_APPLICATION_NAME);
}

// Unit 26 with log name "LOG" gives "ZEBU001A.LOG". The 0xFFFF limit keeps the number at four hex
// digits and so the prefix at nine characters. A refusal clears the name and returns 0.
unsigned long CLogQ::setName(unsigned long unit, const char*, const char* logName) {
  const std::string log = logName != nullptr ? logName : "";
  if (unit > 0xFFFF || log.size() > ZEBU_MAX_QUEUE_LOG_NAME) {
    displayMsg(2014, "setName", strerror(ENAMETOOLONG));
    m_pszName.clear();
    return 0;
  }
  char prefix[16];
  snprintf(prefix, sizeof prefix, "ZEBU%04lX.", unit);
  m_pszName = prefix + log;
  return 1;
}

// Returns 0 when the queue is open, otherwise the toolkit's reason with the details in *error;
// reporting is left to the caller. A second round happens only after a lost shared handle: once
// m_bOwnClient is set, the next failure is returned.
uint32_t CLogQ::openQueue(uint32_t options, const char* model, WYDERROR* error) {
  for (;;) {
    WYDSQOPEN_2 block = zebuOpenBlock(options, name(), model);
    if (wydOpenStorageQueue(m_hClient, &block, &m_hQueue)) {
      // A unit opened without a name takes the one found in the block after the open, so that
      // later messages and calls can use it.
      if (m_pszName.empty()) m_pszName.assign(block.queueName, strnlen(block.queueName, sizeof block.queueName));
      return 0;
    }
    wydGetLastError(error);
    if (error->reason != WYD_RC_HANDLE || m_bOwnClient) return error->reason;
    // The shared handle is gone: this unit carries a client of its own.
    uint32_t own = initClient(clientName(), nullptr);
    // error still describes the failed open, so the caller sees that reason; initClient has
    // printed its own message.
    if (own == 0) return error->reason;
    m_hClient = own;
    m_bOwnClient = 1;
  }
}

// Opens an existing queue, exclusively unless access is shared, and sets the offset to match: 0
// for a read or an emptied queue, the bytes already there for an append.
unsigned long CLogQ::Open() {
  uint32_t options = kOpenOptions | (isSharedAccess() ? 0 : kExclusive);
  WYDERROR error{};
  for (;;) {
    const uint32_t reason = openQueue(options, WYD_MODEL_PERMANENT, &error);
    if (reason == 0) break;
    // The second test stops a repeat: after the retry 71 has become 65, without input and browse,
    // and the same reason then ends in the error report.
    if (reason == WYD_RC_REMOTE_INPUT && (options & kRemoteRefused) == kRemoteRefused) {
      // A remote queue takes output only: the log can only be appended to.
      options &= ~kRemoteRefused;
      if (isOverwriteAccess()) printf("Destination profile for remote queue changed to: APPEND\n");
      // The new access takes effect in the tests below: a remote queue is neither emptied nor
      // browsed, since both need the options just dropped.
      m_iAccess = ZEBU_QACCESS_APPEND | ZEBU_QACCESS_SHARED;
      continue;
    }
    if (reason == WYD_RC_NO_QUEUE)
      displayMsg(2016, name());
    else
      report("CLogQ::Open: Open Storage Queue", "wydOpenStorageQueue", &error);
    return 0;
  }
  m_ulRecLen = 0;
  m_ulRba = 0;
  if (isOverwriteAccess()) return Empty();
  if (isAppendAccess() && (options & kRemoteRefused) == kRemoteRefused) {
    // Browse past the messages already there, so that the offset counts them.
    for (;;) {
      // Each call first adds the previous record's length. With records of 300 and 200 bytes the
      // calls leave m_ulRba at 0, 300 and, on finding the end, 500.
      unsigned char* record = getNextRecord(1);
      if (record == nullptr || zebuReadFailed(record)) break;
    }
  }
  return 1;
}

unsigned long CLogQ::Close() {
  unsigned long result = 1;
  if (m_hQueue != 0 && !wydCloseStorageQueue(m_hClient, &m_hQueue)) {
    report("CLogQ::Close: Close Storage Queue", "wydCloseStorageQueue");
    result = 0;
  }
  // Cleared even when the close failed, so the destructor does not close the same handle again.
  // The unit's own client ends last because the close needs its handle.
  m_hQueue = 0;
  endOwnClient("CLogQ::~CLogQ: Terminate Client");
  return result;
}

void CLogQ::endOwnClient(const char* module) {
  if (!m_bOwnClient || m_hClient == 0) return;
  if (wydTerminate(&m_hClient)) {
    displayMsg(1008, "CLIENT", clientName());
    // Later opens start from the shared handle again; if that is still refused, openQueue
    // registers another client. When the termination fails the flag stays set, and a later Close
    // tries again.
    m_bOwnClient = 0;
    m_hClient = m_hWydDflt;
    return;
  }
  char text[ZEBU_ERROR_TEXT_SIZE];
  displayMsg(2015, module, zebuFormatError(text, nullptr), "", "wydTerminate");
}

// Opens without demanding that the queue exists, naming the permanent model, then empties it, so a
// queue already there loses its messages. If Empty or the close fails, m_hQueue stays set for
// Close or the destructor.
unsigned long CLogQ::Create() {
  WYDERROR error{};
  if (openQueue(kCreateOptions, WYD_MODEL_PERMANENT, &error) != 0) {
    report("CLogQ::Create: Open Storage Queue", "wydOpenStorageQueue", &error);
    return 0;
  }
  if (!Empty()) return 0;
  if (!wydCloseStorageQueue(m_hClient, &m_hQueue)) {
    report("CLogQ::Create: Close Storage Queue", "wydCloseStorageQueue");
    return 0;
  }
  m_hQueue = 0;
  return 1;
}

unsigned long CLogQ::Delete() {
  WYDSQOPEN_2 block = zebuOpenBlock(0, name(), "");
  if (wydDeleteStorageQueue(m_hClient, &block)) return 1;
  WYDERROR error{};
  wydGetLastError(&error);
  // A queue that is not there counts as deleted, so Delete can be repeated.
  if (error.reason == WYD_RC_NO_QUEUE) return 1;
  report("CLogQ::Delete: Delete Storage Queue", "wydDeleteStorageQueue", &error);
  return 0;
}

unsigned long CLogQ::Empty() {
  for (;;) {
    WYDMESSAGE message = zebuMessageBlock();
    message.msg.data.word0 = 1;  // the toolkit allocates the data
    WYDGETOPTS_3 options = zebuGetOptions(kDestructive, 0);
    // These gets run outside the unit of work: Rollback does not bring the messages back, and a
    // failure halfway leaves the earlier ones removed.
    WYDSYNC sync = zebuSyncBlock(0);
    WYDERROR error{};
    if (!wydGetFromStorageQueue(m_hClient, m_hQueue, &message, &options, &sync, &error)) {
      if (error.reason == WYD_RC_NO_MESSAGE) return 1;
      report("CLogQ::Empty: Get From Storage Queue", "wydGetFromStorageQueue", &error);
      return 0;
    }
    wydFreeBuffer(m_hClient, &message);
  }
}

// Goes through Open with all its effects: with overwrite access the queue is emptied again.
unsigned long CLogQ::Reset() {
  Close();
  unsigned long result = Open();
  if (result == 1) m_ulRba = 0;
  return result;
}

// The call gets the client handle and no queue, and units without their own client share that
// handle, so nothing here confines the commit to this unit. The same holds for Rollback.
unsigned long CLogQ::Commit() {
  WYDSYNC sync = zebuSyncBlock(1);
  if (wydCommit(m_hClient, &sync)) return 1;
  report("CLogQ::Commit: Commit LUW", "wydCommit");
  return 0;
}

unsigned long CLogQ::Rollback() {
  WYDSYNC sync = zebuSyncBlock(1);
  if (wydRollback(m_hClient, &sync)) return 1;
  report("CLogQ::Rollback: Back out LUW", "wydRollback");
  return 0;
}

// Returns 1 with a whole record in m_oBuffer, 0 for no message or an unusable one, and -1 when the
// toolkit fails. Callers tell the two zero cases apart by error->reason. The message's data is
// freed before the return, so afterwards only its descriptor, such as correlId, may be read.
int CLogQ::getMessage(uint32_t options, uint32_t uow, WYDMESSAGE* message, WYDERROR* error) {
  *message = zebuMessageBlock();
  message->msg.data.word0 = 1;
  if (m_ulWaitInterval != 0) options |= kWait;
  WYDGETOPTS_3 getOptions = zebuGetOptions(options, m_ulWaitInterval);
  WYDSYNC sync = zebuSyncBlock(uow);
  if (!wydGetFromStorageQueue(m_hClient, m_hQueue, message, &getOptions, &sync, error))
    return error->reason == WYD_RC_NO_MESSAGE ? 0 : -1;
  const uint32_t length = message->msg.dataLength;
  m_ulRecLen = length;
  bool copied = m_oBuffer.set(length) != 0;
  if (copied) memcpy(m_oBuffer.data(), message->data, length);
  wydFreeBuffer(m_hClient, message);
  if (!copied) return 0;
  // A message is one whole record: no shorter than its own header says. A
  // longer one is cut to the record.
  uint32_t total = 0;
  // This must precede recordLength, which reads the header from the buffer.
  if (length < sizeof(LOGHDR)) {
    displayMsg(2017, name());
    return 0;
  }
  total = recordLength(m_oBuffer.data());
  if (total == 0) return 0;
  if (total > length) {
    displayMsg(2017, name());
    return 0;
  }
  // A 500-byte message whose header says 480 is cut to 480; one whose header says 520 was refused
  // above.
  m_oBuffer.set(total);
  return 1;
}

// Browses to the next record that passes the filter. ZEBU_READ_FAILED means a toolkit error; null
// means the end when m_bEndOfData is set, and an unusable record when it is not.
unsigned char* CLogQ::getNextRecord(unsigned long filter) {
  m_bEndOfData = 0;  // set again only when this read finds the end
  for (;;) {
    m_ulRba += m_ulRecLen;
    WYDMESSAGE message;
    WYDERROR error{};
    const int got = getMessage(kBrowseNext, 0, &message, &error);
    if (got < 0) {
      report("CLogQ::getNextRecord: Get From Storage Queue", "wydGetFromStorageQueue", &error);
      return ZEBU_READ_FAILED;
    }
    if (got == 0) {
      if (error.reason == WYD_RC_NO_MESSAGE) {
        // Zeroed so that another call at the end does not add the last record's length a second
        // time.
        m_ulRecLen = 0;
        m_bEndOfData = 1;
      }
      return nullptr;
    }
    const Verdict verdict = normaliseAndSelect(filter);
    if (verdict == Verdict::kBad) return nullptr;
    if (verdict == Verdict::kSkipped) continue;  // it stays on the queue
    if (isRemoveAccess()) {
      WYDMESSAGE removed = zebuMessageBlock();
      removed.msg.data.word0 = 1;
      // The options come to 0x9180: a get of the message under the browse cursor. Removing it only
      // after the filter has accepted it leaves skipped records on the queue, and inside the unit
      // of work Rollback can restore it.
      WYDGETOPTS_3 options = zebuGetOptions((kBrowseNext & ~kBrowseBit) | kUnderCursor, 0);
      WYDSYNC sync = zebuSyncBlock(m_iAccess & ZEBU_QACCESS_NO_UOW ? 0 : 1);
      if (!wydGetFromStorageQueue(m_hClient, m_hQueue, &removed, &options, &sync, &error)) {
        report("CLogQ::getNextRecord: Remove from Storage Queue", "wydGetFromStorageQueue", &error);
        return ZEBU_READ_FAILED;
      }
      // The record was already copied to m_oBuffer by getMessage; this second copy only has to be
      // released.
      wydFreeBuffer(m_hClient, &removed);
    }
    return returnRecord();
  }
}

// Sends m_ulRecLen bytes, so the caller sets that length to fit the record beforehand. The message
// points at the caller's memory and is not freed here. The offset advances only on success, and a
// failure without a reason becomes ZEBU_ADD_FAILED, so that 0 always means success.
unsigned long CLogQ::put(unsigned char* record, uint32_t persistence, uint32_t putOptions,
                         uint32_t uow, const unsigned char* identifier, const char* module) {
  if (record == nullptr) record = m_oBuffer.data();
  WYDMESSAGE message = zebuMessageBlock();
  message.msg.dataLength = message.msg.data.length = m_ulRecLen;
  message.msg.data.word0 = 0;
  message.msg.persistence = persistence;
  message.data = record;
  WYDPUTOPTS_3 options = zebuPutOptions(putOptions);
  if (identifier != nullptr) memcpy(options.correlId, identifier, 16);
  WYDSYNC sync = zebuSyncBlock(uow);
  WYDERROR error{};
  if (!wydPutToStorageQueue(m_hClient, m_hQueue, &message, &options, &sync, &error)) {
    report(module, "wydPutToStorageQueue", &error);
    return error.reason != 0 ? error.reason : ZEBU_ADD_FAILED;
  }
  m_ulRba += m_ulRecLen;
  return 0;
}

unsigned long CLogQ::addRecord(unsigned char* record) {
  return put(record, 1, kQueuePut, m_iAccess & ZEBU_QACCESS_NO_UOW ? 0 : 1, nullptr,
             "CLogQ::addRecord: Put to Storage Queue");
}

// The base 35 becomes 51 with exclusive use and 55 with browsing as well. An empty name is filled
// in by openQueue.
unsigned long CLogTmpQ::Open() {
  uint32_t options = kTemporaryOptions | (isBrowseAccess() ? 4 : 0) | (isSharedAccess() ? 0 : kExclusive);
  WYDERROR error{};
  if (openQueue(options, WYD_MODEL_TEMPORARY, &error) != 0) {
    report("CLogTmpQ::Open: Open Storage Queue", "wydOpenStorageQueue", &error);
    return 0;
  }
  m_ulRecLen = 0;
  m_ulRba = 0;
  return 1;
}

unsigned long CLogTmpQ::addRecord(unsigned char* record) {
  unsigned char identifier[16];
  // The record's place in its source log travels in the correlation identifier. getNextRecord
  // reads the four words back in this order, so both must change together. They are copied before
  // put advances m_ulRba.
  const uint32_t words[4] = {m_oLsn.high(), m_oLsn.low(), m_ulRba, m_ulLun};
  memcpy(identifier, words, sizeof identifier);
  return put(record, 0, kTemporaryPut, 0, identifier, "CLogTmpQ::addRecord: Put to Storage Queue");
}

// Each get takes its message off the queue, outside the unit of work. Unlike in CLogQ, a toolkit
// failure also gives null, and m_bEndOfData stays 0.
unsigned char* CLogTmpQ::getNextRecord(unsigned long filter) {
  m_bEndOfData = 0;
  for (;;) {
    m_ulRba += m_ulRecLen;
    WYDMESSAGE message;
    WYDERROR error{};
    const int got = getMessage(kTemporaryGet, 0, &message, &error);
    if (got <= 0) {
      if (error.reason == WYD_RC_NO_MESSAGE) {
        m_ulRecLen = 0;
        m_bEndOfData = 1;
      } else if (got < 0) {
        report("CLogTmpQ::getNextRecord: Get From Storage Queue", "wydGetFromStorageQueue", &error);
      }
      return nullptr;
    }
    const Verdict verdict = normaliseAndSelect(filter);
    if (verdict == Verdict::kBad) return nullptr;
    if (verdict == Verdict::kSkipped) continue;  // taken off and dropped
    uint32_t words[4];
    memcpy(words, message.msg.correlId, sizeof words);
    m_oLsn.Set(words[0], words[1]);
    // Replaces the running offset with the stored one, so the caller sees where the record stood
    // in its source log.
    m_ulRba = words[2];
    m_ulLun = words[3];
    return returnRecord();
  }
}

// initClient hands this to the directory interface. The strings may be null and are then printed
// as empty, because printf's %s needs a real string.
unsigned long UlogDirIntExceptionHandler(unsigned long retCode, unsigned long opType,
                                         unsigned long reason, unsigned long, unsigned long,
                                         unsigned long line, const char* function,
                                         const char* version, const char* file,
                                         const char* errString) {
  displayMsg(2044);
  printf("-- RetCode==%lu, OpType==%lu, Reason==%lu\n", retCode, opType, reason);
  printf("-- Function==%s, Line==%lu\n", function != nullptr ? function : "", line);
  printf("-- Version==%s, File==%s\n", version != nullptr ? version : "", file != nullptr ? file : "");
  printf("-- ErrString==%s\n", errString != nullptr ? errString : "");
  return 0;
}
