// EntryQueue: the agent's side of the data queue of one entry of the common
// area, an application entry or a subsystem entry. It creates the queue's
// objects (reader Notify, segment, queue lock), publishes them in the entry,
// opens the registering process's own Notify, makes the reader's DataQueue,
// and gives the entry's router its reads, waits and wake-ups. It also keeps
// the router's terminate request. The queue of an application entry is read
// by the agent's one QueueReader, whose Notify it publishes in place of a
// reader Notify of its own (agent/queue_reader.h).
#ifndef ZEB_AGENT_ENTRY_QUEUE_H_
#define ZEB_AGENT_ENTRY_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "foundation/dataqueue/zeb_data_queue.h"
#include "foundation/base/zeb_error.h"
#include "foundation/sysv/zeb_key.h"
#include "foundation/base/zeb_list.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/sysv/zeb_notify.h"
#include "foundation/sysv/zeb_shm.h"
#include "platform/wyd/wyd_types.h"

class ProcInfo;
class QueueReader;

class EntryQueue {
 public:
  // function names the constructor of the anchor that owns the queue, for
  // the reports of the creation steps.
  explicit EntryQueue(const char* function) : function_(function) {}
  // The queue objects; the agent's own are removed with them.
  ~EntryQueue() { Drop(); }
  EntryQueue(const EntryQueue&) = delete;
  EntryQueue& operator=(const EntryQueue&) = delete;

  // Creation, in this order; each returns 0 or the ZebReason of the failure
  // (reported). The agent's objects for a queue of dqSize bytes; with
  // sharedReader, the queue is read by the agent's QueueReader and the
  // reader Notify is its.
  uint32_t Create(uint32_t dqSize, bool sharedReader = false);
  // Their names, into the entry.
  void Publish(EventInfo* readerSlot, LockInfo* lockSlot, ShmInfo* shmSlot) const;
  // The registering process's Notify, from the entry.
  uint32_t OpenWriter(const EventInfo* writerSlot);
  // The reader's DataQueue of the segment (name null: "Unspecified").
  uint32_t MakeQueue(const char* name, ProcInfo* peer, uint32_t flags, uint32_t maxWait);
  // Deletes what was made, newest first.
  void Drop();
  // Who writes into the queue, as the operator log names it.
  void SetWriter(std::string who) { writer_ = std::move(who); }

  // Raises the registering process's Notify (Raised, or RaiseFailed).
  int RaiseWriter() { return writerNotify_->raise(); }

  // The router's reads: records from the ring into the reader's cache, the
  // cache as a batch, and the wait for more. read_wait: 0 data (at once
  // when read_dq left records for want of room in a cache handed over
  // since), 3 terminate (also whenever Terminate was called), 16 failure.
  // read_dq counts the losses that a writer marked without counting them.
  uint32_t read_dq(int flush);
  uint32_t read_cache(GenericList*& out) { return dataQueue_->read_cache(out); }
  // The last read_dq stopped early for want of room in the reader's cache.
  bool LeftRecords() const { return dataQueue_->LeftRecords(); }
  // The records read and not yet handed over, their data bytes, and the
  // bytes of the ring (the limit of those).
  uint32_t CachedRecords() const { return dataQueue_->CachedRecords(); }
  uint32_t CacheBytes() const { return dataQueue_->CacheSize(); }
  uint32_t RingBytes() const { return dataQueue_->RingBytes(); }
  // Records taken from the cache have been handed over (DataQueue::HandedOver).
  void HandedOver(uint64_t records) { dataQueue_->HandedOver(records); }
  uint32_t read_wait();
  // For the QueueReader, which waits for many queues at once (see
  // DataQueue::Unseen): records to read, or a raise since the last call
  // (NotifySelf: the cache thread took a batch and the router asked for it).
  bool Unseen() { return again_.exchange(false) || dataQueue_->Unseen(); }
  bool Damaged() const { return dataQueue_->Damaged(); }
  bool AskForRaise(DataQueue::RaiseRequest* request) { return dataQueue_->AskForRaise(request); }
  uint32_t EndRaiseRequest() { return dataQueue_->EndRaiseRequest(); }
  // NotifySelf or Terminate raised the reader since the last Unseen.
  bool Poked() const { return again_.load() || terminateFlag_.load(); }
  // The writer has ended: its process is gone, or it removed its Notify (an
  // exit does at its end, after its terminate request).
  bool WriterGone() const;
  // Tells the queue that its writer has ended (DataQueue::WriterEnded).
  void WriterEnded() { dataQueue_->WriterEnded(); }
  // The QueueReader that reads this queue, or null.
  QueueReader* SharedReader() const { return sharedReader_.get(); }
  // After the router's last read: the process's next record is refused.
  void CloseQueue() { dataQueue_->Close(); }
  // Wakes the router's read_wait with "data" (0), or reports 27.
  uint32_t NotifySelf();
  // Wakes it with "terminate" (0), or reports 27. A queue that the
  // QueueReader reads is ended as by Terminate: the shared Notify would not
  // say which queue's terminate it carries.
  uint32_t raiseTerminate();
  // The router is to end: every later read_wait returns 3.
  void Terminate();
  uint32_t Terminating() const { return terminateFlag_.load(); }

  // The reader Notify, the queue lock, the segment, the writer Notify and
  // the data queue, as far as they exist.
  void Print() const;

 private:
  // Reports code (named name) from the caller's place where; returns code.
  uint32_t Fail(ZebSourcePlace where, unsigned code, const char* name, unsigned long err);

  const char* function_;
  // The reader Notify: the entry's own, or the QueueReader's (readerNotify_
  // points to the one in use). The QueueReader goes last, with the last
  // queue.
  std::shared_ptr<QueueReader> sharedReader_;
  std::unique_ptr<Notify> ownReaderNotify_;
  Notify* readerNotify_ = nullptr;
  std::unique_ptr<Shm> queueSegment_;
  std::unique_ptr<Lock> queueLock_;
  std::unique_ptr<Notify> writerNotify_;
  std::unique_ptr<DataQueue> dataQueue_;
  uint32_t dqSize_ = 0;
  std::string writer_ = "an unnamed writer";
  std::atomic<uint32_t> terminateFlag_{0};
  std::atomic<bool> again_{false};
};

// 1 when a registration stamped registered lies within the acceptance
// window of an area whose processes wait maxWait seconds: less than maxWait
// - 10 seconds ago, or as much ahead of now after a clock step.
int RegistrationWithinWindow(const WYDTIMESTAMP& registered, uint32_t maxWait);

#endif  // ZEB_AGENT_ENTRY_QUEUE_H_
