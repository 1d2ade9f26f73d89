// The agent's side of an entry's data queue.
#include "agent/entry_queue.h"

#include <new>

#include "agent/queue_reader.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_loss_log.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.entryqueue")

uint32_t EntryQueue::Fail(ZebSourcePlace where, unsigned code, const char* name,
                          unsigned long err) {
  zebError(nullptr, 10000 + code, 100, err, 0, ZEB_SEVERITY_ERROR, where.line, function_,
           ZEB_VERSION, where.file, name);
  return code;
}

uint32_t EntryQueue::Create(uint32_t dqSize, bool sharedReader) {
  unsigned long err = 0;
  if (sharedReader) {
    sharedReader_ = QueueReader::Acquire(err);
    if (sharedReader_ == nullptr)
      return Fail(ZEB_HERE, ZEBRC_FAILED_EVENT_CREATE, "ZEBRC_FAILED_EVENT_CREATE", err);
    readerNotify_ = &sharedReader_->ReaderNotify();
  } else {
    ownReaderNotify_.reset(new (std::nothrow) Notify(KeyNotify, 1));
    if (ownReaderNotify_ == nullptr || !ownReaderNotify_->Valid(err))
      return Fail(ZEB_HERE, ZEBRC_FAILED_EVENT_CREATE, "ZEBRC_FAILED_EVENT_CREATE", err);
    readerNotify_ = ownReaderNotify_.get();
  }
  // A size that cannot hold a queue is refused here rather than handed to
  // the segment.
  if (dqSize < DQ_DATA_OFFSET + DQ_MIN_RING)
    return Fail(ZEB_HERE, ZEBRC_FAILED_SHM_CREATE, "ZEBRC_FAILED_SHM_CREATE", dqSize);
  // With room for the reader's tally after the queue.
  queueSegment_.reset(new (std::nothrow) Shm(KeyShm, DqSegmentBytes(dqSize)));
  if (queueSegment_ == nullptr || !queueSegment_->Valid(err))
    return Fail(ZEB_HERE, ZEBRC_FAILED_SHM_CREATE, "ZEBRC_FAILED_SHM_CREATE", err);
  queueLock_.reset(new (std::nothrow) Lock(KeyLock));
  if (queueLock_ == nullptr || !queueLock_->Valid(err))
    return Fail(ZEB_HERE, ZEBRC_FAILED_LOCK_CREATE, "ZEBRC_FAILED_LOCK_CREATE", err);
  dqSize_ = dqSize;
  return 0;
}

void EntryQueue::Publish(EventInfo* readerSlot, LockInfo* lockSlot, ShmInfo* shmSlot) const {
  readerNotify_->make_ref(readerSlot);
  queueLock_->make_ref(lockSlot);
  queueSegment_->make_ref(shmSlot);
}

uint32_t EntryQueue::OpenWriter(const EventInfo* writerSlot) {
  unsigned long err = 0;
  writerNotify_.reset(new (std::nothrow) Notify(writerSlot));
  if (writerNotify_ == nullptr || !writerNotify_->Valid(err))
    return Fail(ZEB_HERE, ZEBRC_FAILED_EVENT_CREATE, "ZEBRC_FAILED_EVENT_CREATE", err);
  return 0;
}

uint32_t EntryQueue::MakeQueue(const char* name, ProcInfo* peer, uint32_t flags, uint32_t maxWait) {
  dataQueue_.reset(new (std::nothrow) DataQueue(name, queueSegment_.get(), dqSize_, nullptr, peer,
                                                readerNotify_, writerNotify_.get(),
                                                queueLock_.get(), flags, maxWait));
  if (dataQueue_ == nullptr || !dataQueue_->Valid())
    return Fail(ZEB_HERE, ZEBRC_FAILED_DQ_CREATE, "ZEBRC_FAILED_DQ_CREATE", 0);
  return 0;
}

void EntryQueue::Drop() {
  dataQueue_.reset();
  writerNotify_.reset();
  queueLock_.reset();
  queueSegment_.reset();
  readerNotify_ = nullptr;
  ownReaderNotify_.reset();
  sharedReader_.reset();
}

bool EntryQueue::WriterGone() const {
  if (writerNotify_ != nullptr && !writerNotify_->Exists()) return true;
  ProcInfo* peer = dataQueue_ != nullptr ? dataQueue_->Peer() : nullptr;
  if (peer == nullptr) return false;
  // A copy: the liveness test may change the record it runs on.
  ProcInfo writer(*peer);
  return !writer.IsProcessActive();
}

uint32_t EntryQueue::read_dq(int flush) {
  const uint32_t result = dataQueue_->read_dq(nullptr, flush);
  // Such a writer marks that it lost records, not how many: each read that
  // finds the mark counts one.
  static constexpr ZebLossKind kNoRoom = {ZEBRC_FAILED_DQ_NOROOM, "ZEBRC_FAILED_DQ_NOROOM",
                                          "times records were lost for want of room in the data "
                                          "queue (the writer does not count them)"};
  static constexpr ZebLossKind kTooLarge = {
      ZEBRC_FAILED_DQ_TOOSMALL, "ZEBRC_FAILED_DQ_TOOSMALL",
      "times records longer than the data queue were lost (the writer does not count them)"};
  const uint32_t losses = dataQueue_->TakeUncountedLosses();
  if (losses & NoRoom) zebLost(ZEB_HERE, kNoRoom, writer_, 1);
  if (losses & TooSmall) zebLost(ZEB_HERE, kTooLarge, writer_, 1);
  // A damaged queue's records cannot be told apart: its resets count what
  // they dropped in bytes.
  static constexpr ZebLossKind kResets = {
      ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
      "times its damaged data queue was reset, dropping the records it held"};
  static constexpr ZebLossKind kResetBytes = {
      ZEBRC_FAILED_DQ_READ, "ZEBRC_FAILED_DQ_READ",
      "bytes of records dropped by resets of its damaged data queue"};
  const DataQueue::Resets resets = dataQueue_->TakeResets();
  if (resets.resets > 0) {
    zebLost(ZEB_HERE, kResets, writer_, resets.resets);
    zebLost(ZEB_HERE, kResetBytes, writer_, resets.bytes);
  }
  return result;
}

uint32_t EntryQueue::read_wait() {
  // Records left in the ring by a full cache that has since been handed
  // over are read at once: no writer raises the router for them.
  const bool roomAgain = dataQueue_->LeftRecords() && dataQueue_->CachedRecords() == 0;
  uint32_t result = roomAgain ? 0 : static_cast<uint32_t>(dataQueue_->read_wait(nullptr, 1));
  return terminateFlag_.load() ? static_cast<uint32_t>(ZEBRC_FAILED_TERMINATED) : result;
}

uint32_t EntryQueue::NotifySelf() {
  again_.store(true);
  const RaiseResult raised =
      sharedReader_ != nullptr ? sharedReader_->Poke() : readerNotify_->raise();
  if (raised == Raised) return 0;
  ZEB_ERROR(function_, ZEBRC_FAILED_RAISE, 0, ZEB_SEVERITY_ERROR);
  return ZEBRC_FAILED_RAISE;
}

uint32_t EntryQueue::raiseTerminate() {
  if (sharedReader_ != nullptr) {
    terminateFlag_.store(1);
    return NotifySelf();
  }
  if (readerNotify_->raiseTerminate() == Raised) return 0;
  ZEB_ERROR(function_, ZEBRC_FAILED_RAISE, 0, ZEB_SEVERITY_ERROR);
  return ZEBRC_FAILED_RAISE;
}

void EntryQueue::Terminate() {
  terminateFlag_.store(1);
  NotifySelf();
}

void EntryQueue::Print() const {
  ZEB_FLOW("TerminateFlag = %d", static_cast<int>(terminateFlag_.load()));
  if (readerNotify_) readerNotify_->Print();
  if (queueLock_) queueLock_->Print();
  if (queueSegment_) queueSegment_->Print();
  if (writerNotify_) writerNotify_->Print();
  if (dataQueue_) dataQueue_->Print();
}

int RegistrationWithinWindow(const WYDTIMESTAMP& registered, uint32_t maxWait) {
  const uint32_t window = maxWait > 10 ? maxWait - 10 : 0;
  WYDTIMESTAMP now;
  GetTime(&now);
  // A registration stamped slightly ahead of now (the clock was set back
  // meanwhile) is as fresh as one stamped now.
  uint32_t age = TimeCompare(&now, &registered) >= 0 ? TimeDiffSec(&now, &registered)
                                                     : TimeDiffSec(&registered, &now);
  ZEB_FLOW("Registration age %u seconds, window %u seconds", age, window);
  return age < window;
}
