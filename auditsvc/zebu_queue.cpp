// The queue writer: each record becomes one persistent message on the
// element's primary log queue, put through the platform's queue slots under
// the audited message's sync block.
#include <cstring>

#include "auditsvc/zebu_record.h"
#include "auditsvc/zebu_service.h"
#include "foundation/base/zeb_trace.h"

// Opens the log queue when the first record is written and keeps it open until LogClose; an open
// that fails is tried again with the next record. The constructor prepares one set of put options
// and one message descriptor, and LogWrite uses both for each put, setting only the lengths and
// the data address. Because the puts share these members, calls on one writer must not overlap.
ZEB_TRACE_UNIT("ZEBU.queue")

zebuInlineServiceVeskQueue::zebuInlineServiceVeskQueue() {
  putOptions_.eyeCatcher = WYD_EYE_PUTOPTS;
  putOptions_.version = 3;
  putOptions_.options = 0x40000000;
  putOptions_.word368 = 0x00200000;
  WYDMSG_3& msg = descriptor_.msg;
  msg.eyeCatcher = WYD_EYE_MSG;
  msg.version = 3;
  for (uint32_t* word : {&msg.persistence, &msg.format, &msg.feedback, &msg.encoding})
    *word = 0xFFFFFFFE;
  msg.priority = msg.expiry = msg.codePage = -2;
  msg.word124 = 0xFFFFFFFF;
  // Replaces the 0xFFFFFFFE that the loop above gave persistence, so it has to stay behind the
  // loop.
  msg.persistence = 1;
  msg.word88 = 0;
}

bool zebuInlineServiceVeskQueue::LogOpen(WYDYDTL* ctl) {
  if (!config_) return false;
  WYDQUEUEREQUEST request{1, 17, {}};
  if (!config_->getQueue(request.name, sizeof request.name)) return false;
  ZEB_FLOW("LogOpen, QName = %s\n", request.name);
  if (ctl->functions->openQueue(ctl->handle, &request, &queue_) != 1) return false;
  open_ = true;
  return true;
}

bool zebuInlineServiceVeskQueue::LogWrite(WYDYDTL* ctl, zebuLogRecord& record) {
  if (!open_ && !LogOpen(ctl)) return false;
  const uint32_t total = record.totalLength();
  descriptor_.msg.dataLength = total;
  descriptor_.msg.data.length = total;
  // The descriptor only borrows the write buffer, which the record owns, so formatRecord has to
  // succeed before this call.
  descriptor_.data = const_cast<unsigned char*>(record.writeBuffer());
  return ctl->functions->putQueue(ctl->handle, queue_, &putOptions_, record.getSync(),
                                  &descriptor_) == 1;
}

bool zebuInlineServiceVeskQueue::LogClose(WYDYDTL* ctl) {
  ctl->functions->closeQueue(ctl->handle, &queue_);
  open_ = false;
  return true;
}
