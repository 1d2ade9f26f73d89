// The operator log and its queue.
#include "foundation/base/zeb_log.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "foundation/base/zeb_locked_list.h"
#include "platform/jol/uvo_log.h"

// Holds messages in one process-wide queue until the framework log is declared usable, then writes
// straight through. Logging and draining take the list's lock, so setting ok and emptying the
// queue are one step and a later message cannot overtake a queued one. Standard error takes what
// the queue or the framework log refuses, and an exit handler, registered when the first message
// is queued, sends there whatever is left.
const char* LogError = "ZEBYDERR";
const char* LogInfo = "ZEBYDINF";

namespace {

// One queued message.
struct MessageItem {
  MessageItem(GenericList* list, int error, const char* messageText,
              const char* messageDetail)
      : isError(error) {
    // A text of 1200 bytes keeps its first 999, as snprintf uses the last byte for the terminator.
    snprintf(text, sizeof text, "%s", messageText);
    snprintf(detail, sizeof detail, "%s", messageDetail);
    // The item queues itself, so zebLog keeps no pointer to it. Deleting it unlinks it through
    // link's destructor, which is what moves the drain loops on to the next message.
    link.AddToList(list, 1, this);
  }

  GenericItem link;
  int isError;
  char text[ZEB_LOG_TEXT_MAX + 1];
  char detail[ZEB_LOG_TEXT_MAX + 1];
};

struct OperatorLog {
  OperatorLog() { list.SetContainer(nullptr, "Log List"); }
  LockedList list;  // its lock guards every field
  bool ok = false;
  bool flushAtExit = false;
};

// Never destroyed: any thread may log while the process ends.
OperatorLog& Log() {
  static OperatorLog* log = new OperatorLog;
  return *log;
}

const char* MessageId(int isError) { return isError ? LogError : LogInfo; }

void WriteToStandardError(int isError, const char* text, const char* detail) {
  fprintf(stderr, "%s %s%s%s\n", MessageId(isError), text, *detail ? " " : "", detail);
  fflush(stderr);
}

void WriteToFrameworkLog(int isError, const char* text, const char* detail) {
  if (QNUVO_insert_log(MessageId(isError), text, detail) != 0)
    WriteToStandardError(isError, text, detail);
}

// Caller holds the list's lock.
MessageItem* FirstQueued(OperatorLog& log) {
  return static_cast<MessageItem*>(log.list.First());
}

void FlushToStandardError() {
  OperatorLog& log = Log();
  log.list.Lock();
  while (MessageItem* item = FirstQueued(log)) {
    WriteToStandardError(item->isError, item->text, item->detail);
    delete item;
  }
  log.list.Unlock();
}

}  // namespace

void zebLog(int isError, const char* text, const char* detail) {
  if (text == nullptr) text = "";
  if (detail == nullptr) detail = "";
  OperatorLog& log = Log();
  log.list.Lock();
  if (log.ok) {
    WriteToFrameworkLog(isError, text, detail);
  } else if (log.list.NumItems() >= ZEB_LOG_QUEUE_MAX ||
             new (std::nothrow) MessageItem(&log.list, isError, text, detail) == nullptr) {
    WriteToStandardError(isError, text, detail);
  } else if (!log.flushAtExit) {
    // Keeps the handler from being registered again for each further message.
    log.flushAtExit = true;
    atexit(FlushToStandardError);
  }
  log.list.Unlock();
}

void zebLogAndTell(int isError, const char* text, const char* detail) {
  zebLog(isError, text, detail);
  // The null test is repeated because zebLog replaces only its own copy of the pointer.
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, text != nullptr ? text : "");
  fflush(stderr);
}

void zebLogOk() {
  OperatorLog& log = Log();
  log.list.Lock();
  log.ok = true;
  while (MessageItem* item = FirstQueued(log)) {
    WriteToFrameworkLog(item->isError, item->text, item->detail);
    delete item;
  }
  log.list.Unlock();
}
