// Templates of the toolkit blocks that the log units fill.
#include "auditlog/zebu_queue_blocks.h"

#include <cstring>

namespace {

constexpr uint32_t kDefault = 0xFFFFFFFE;  // the platform's default value

// The field is cleared first, so a shorter name is padded with zeros and a null text gives an
// empty name. A name that fills the field has no terminator, so reading it back needs a bounded
// length, as CLogQ::openQueue does with strnlen.
void CopyName(char* field, const char* text) {
  memset(field, 0, WYD_NAME_SIZE);
  if (text != nullptr) memcpy(field, text, strnlen(text, WYD_NAME_SIZE));
}

}  // namespace

WYDSQOPEN_2 zebuOpenBlock(uint32_t options, const char* queue, const char* model) {
  WYDSQOPEN_2 block{};
  block.eyeCatcher = WYD_EYE_SQOPEN;
  block.version = 2;
  block.options = options;
  CopyName(block.queueName, queue);
  CopyName(block.modelName, model);
  return block;
}

// Fields not set here stay zero. Before a get the caller sets data.word0 to 1; before a put it
// fills in the lengths and the data pointer.
WYDMESSAGE zebuMessageBlock() {
  WYDMESSAGE message{};
  WYDMSG_3& msg = message.msg;
  msg.eyeCatcher = WYD_EYE_MSG;
  msg.version = 3;
  msg.priority = -2;
  msg.persistence = kDefault;
  msg.format = kDefault;
  msg.feedback = kDefault;
  msg.expiry = -2;
  msg.codePage = -2;
  msg.encoding = kDefault;
  msg.word124 = 0xFFFFFFFF;
  return message;
}

// The wait counts only when options has bit 0x8: 0x8588 carries it, while 0x8580 gets the default
// in its place.
WYDGETOPTS_3 zebuGetOptions(uint32_t options, uint32_t wait) {
  WYDGETOPTS_3 block{};
  block.eyeCatcher = WYD_EYE_GETOPTS;
  block.version = 3;
  block.options = options;
  block.word12 = (options & 0x8) ? wait : kDefault;
  return block;
}

WYDPUTOPTS_3 zebuPutOptions(uint32_t options) {
  WYDPUTOPTS_3 block{};
  block.eyeCatcher = WYD_EYE_PUTOPTS;
  block.version = 3;
  block.options = options;  // the template's 0x40000000 cleared
  block.word368 = 0x00200000;
  return block;
}

WYDSYNC zebuSyncBlock(uint32_t uow) {
  WYDSYNC sync{};
  sync.eyeCatcher = WYD_EYE_SYNC;
  sync.version = 1;
  sync.type = uow;
  return sync;
}

WYDAPPDEF_2 zebuAppDef(const char* name) {
  WYDAPPDEF_2 appdef{};
  appdef.eyeCatcher = WYD_EYE_APPDEF;
  appdef.version = 2;
  CopyName(appdef.name, name);
  return appdef;
}
