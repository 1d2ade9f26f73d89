// Field tables of the platform blocks that an audit record carries.
#include "auditlog/zebu_blocks.h"

#include "auditfile/audit_record.h"

namespace {

// The cast drops high bits silently, so a value above 65535 would wrap before FieldsFit could see
// it. Field lengths go through it too.
constexpr uint16_t Off(size_t offset) { return static_cast<uint16_t>(offset); }

// With since left at 1, every version of the block is taken to have the word, and CopyFields
// always copies it.
constexpr BlockField Word(size_t offset, uint8_t since = 1) {
  return {Off(offset), 4, FieldKind::Word, since, false};
}
// With onlyIfSet, CopyFields looks at the first byte of the old text. If that is NUL, the text
// already in the new block stays.
constexpr BlockField Text(size_t offset, size_t length, uint8_t since = 1, bool onlyIfSet = false) {
  return {Off(offset), Off(length), FieldKind::Text, since, onlyIfSet};
}
constexpr BlockField Binary(size_t offset, size_t length, uint8_t since) {
  return {Off(offset), Off(length), FieldKind::Binary, since, false};
}
// The four bytes are never carried over from an old block: CopyFields stores 0 there, so a pointer
// value from the process that wrote the record does not survive an upgrade.
constexpr BlockField Cleared(size_t offset, uint8_t since = 1) {
  return {Off(offset), 4, FieldKind::Cleared, since, false};
}

// Offsets come from the version 2 struct but also serve to read version 1 blocks, since CopyFields
// uses one offset for both source and target. A field may therefore never move between versions.
// The same holds for the other tables.
constexpr BlockField kAppDef[] = {
    Text(offsetof(WYDAPPDEF_2, name), WYD_NAME_SIZE),
    Cleared(offsetof(WYDAPPDEF_2, cleared)),
    Word(offsetof(WYDAPPDEF_2, options)),
    Text(offsetof(WYDAPPDEF_2, text148), WYD_NAME_SIZE, 2, true),
    Text(offsetof(WYDAPPDEF_2, text280), WYD_NAME_SIZE, 2, true),
};

// This block has no eye-catcher or version in front, so its fields may start below offset 8, which
// FieldsFit forbids for the other blocks.
constexpr BlockField kTimeStamp[] = {
    Word(offsetof(WYDTIMESTAMP, seconds)),
    Word(offsetof(WYDTIMESTAMP, milliseconds)),
};

// Start of a WYDBUFFER nested in the message block. Adding a member's offset inside WYDBUFFER
// gives its offset from the start of the whole block, which is what a table row needs.
constexpr size_t kMsgData = offsetof(WYDMSG_3, data);
constexpr size_t kMsgTag = offsetof(WYDMSG_3, tag);
// word124 and the two time words exist from version 2 on. For a version 1 block CopyFields skips
// them, and UpgradeBlock fills them itself.
constexpr BlockField kMsg[] = {
    Word(offsetof(WYDMSG_3, type)),
    Word(offsetof(WYDMSG_3, priority)),
    Word(offsetof(WYDMSG_3, persistence)),
    Word(offsetof(WYDMSG_3, format)),
    Word(offsetof(WYDMSG_3, feedback)),
    Word(offsetof(WYDMSG_3, expiry)),
    Word(offsetof(WYDMSG_3, codePage)),
    Word(offsetof(WYDMSG_3, encoding)),
    Text(offsetof(WYDMSG_3, msgId), WYD_ID_SIZE),
    Text(offsetof(WYDMSG_3, correlId), WYD_ID_SIZE),
    Word(offsetof(WYDMSG_3, word88)),
    Word(offsetof(WYDMSG_3, dataLength)),
    Word(kMsgData + offsetof(WYDBUFFER, word0)),
    Word(kMsgData + offsetof(WYDBUFFER, length)),
    Cleared(kMsgData + offsetof(WYDBUFFER, pointer)),
    Word(offsetof(WYDMSG_3, tagLength)),
    Word(kMsgTag + offsetof(WYDBUFFER, word0)),
    Word(kMsgTag + offsetof(WYDBUFFER, length)),
    Cleared(kMsgTag + offsetof(WYDBUFFER, pointer)),
    Word(offsetof(WYDMSG_3, word124), 2),
    Word(offsetof(WYDMSG_3, time) + offsetof(WYDTIMESTAMP, seconds), 2),
    Word(offsetof(WYDMSG_3, time) + offsetof(WYDTIMESTAMP, milliseconds), 2),
    Text(offsetof(WYDMSG_3, formatName), WYD_NAME_SIZE, 2, true),
    Text(offsetof(WYDMSG_3, text268), sizeof WYDMSG_3::text268, 3),
    Binary(offsetof(WYDMSG_3, binary768), 1, 3),
    Text(offsetof(WYDMSG_3, text769), WYD_NAME_SIZE, 3),
    Binary(offsetof(WYDMSG_3, tail), sizeof WYDMSG_3::tail, 3),
};

constexpr BlockField kSync[] = {
    Cleared(offsetof(WYDSYNC, cleared)),
    Word(offsetof(WYDSYNC, type)),
};

constexpr BlockField kGetOpts[] = {
    Word(offsetof(WYDGETOPTS_3, options)),
    Word(offsetof(WYDGETOPTS_3, word12)),
    Cleared(offsetof(WYDGETOPTS_3, cleared)),
    Text(offsetof(WYDGETOPTS_3, msgId), WYD_ID_SIZE),
    Text(offsetof(WYDGETOPTS_3, correlId), WYD_ID_SIZE),
    Word(offsetof(WYDGETOPTS_3, word68)),
    Word(offsetof(WYDGETOPTS_3, word72), 2),
    Word(offsetof(WYDGETOPTS_3, word76), 2),
    Word(offsetof(WYDGETOPTS_3, word80), 2),
    Word(offsetof(WYDGETOPTS_3, word84), 2),
    Text(offsetof(WYDGETOPTS_3, apiProfile), WYD_NAME_SIZE, 2, true),
    Text(offsetof(WYDGETOPTS_3, errorProfile), WYD_NAME_SIZE, 2, true),
    Word(offsetof(WYDGETOPTS_3, word352), 3),
    Binary(offsetof(WYDGETOPTS_3, binary356), sizeof WYDGETOPTS_3::binary356, 3),
    Word(offsetof(WYDGETOPTS_3, word364), 3),
    Word(offsetof(WYDGETOPTS_3, word368), 3),
    Word(offsetof(WYDGETOPTS_3, word372), 3),
};

// The nested buffer came with version 3 as a whole, so its three rows below all carry since 3, the
// cleared pointer included.
constexpr size_t kPutBuffer = offsetof(WYDPUTOPTS_3, buffer348);
// The rows from word368 on exist only in version 3. For older blocks UpgradeBlock zeroes that
// stretch rather than leave the model's bytes there.
constexpr BlockField kPutOpts[] = {
    Word(offsetof(WYDPUTOPTS_3, options)),
    Cleared(offsetof(WYDPUTOPTS_3, cleared)),
    Text(offsetof(WYDPUTOPTS_3, msgId), WYD_ID_SIZE),
    Text(offsetof(WYDPUTOPTS_3, correlId), WYD_ID_SIZE),
    Word(offsetof(WYDPUTOPTS_3, word64), 2),
    Word(offsetof(WYDPUTOPTS_3, word68), 2),
    Word(offsetof(WYDPUTOPTS_3, word72), 2),
    Word(offsetof(WYDPUTOPTS_3, word76), 2),
    Text(offsetof(WYDPUTOPTS_3, apiProfile), WYD_NAME_SIZE, 2, true),
    Text(offsetof(WYDPUTOPTS_3, errorProfile), WYD_NAME_SIZE, 2, true),
    Word(offsetof(WYDPUTOPTS_3, word344), 3),
    Word(kPutBuffer + offsetof(WYDBUFFER, word0), 3),
    Word(kPutBuffer + offsetof(WYDBUFFER, length), 3),
    Cleared(kPutBuffer + offsetof(WYDBUFFER, pointer), 3),
    Binary(offsetof(WYDPUTOPTS_3, binary360), sizeof WYDPUTOPTS_3::binary360, 3),
    Word(offsetof(WYDPUTOPTS_3, word368), 3),
    Word(offsetof(WYDPUTOPTS_3, word372), 3),
    Word(offsetof(WYDPUTOPTS_3, word376), 3),
};

constexpr BlockField kService[] = {
    Text(offsetof(WYDSERVICE_1, name), WYD_NAME_SIZE, 1, true),
    Word(offsetof(WYDSERVICE_1, word140)),
};

// The position in the lengths list is the version, so slot 0 stays 0. A slot of 0 also marks a
// version the block does not have: BLOCK_SYNC has a length only in slot 1. A new version needs its
// length here, a higher current number and rows with the matching since.
constexpr BlockType kBlocks[] = {
    {BLOCK_APPDEF, WYD_EYE_APPDEF, 2, {0, WYDAPPDEF_1_SIZE, sizeof(WYDAPPDEF_2), 0}, false, kAppDef},
    {BLOCK_TIMESTAMP, 0, 1, {0, sizeof(WYDTIMESTAMP), 0, 0}, false, kTimeStamp},
    {BLOCK_MSG, WYD_EYE_MSG, 3, {0, WYDMSG_1_SIZE, WYDMSG_2_SIZE, sizeof(WYDMSG_3)}, false, kMsg},
    {BLOCK_SYNC, WYD_EYE_SYNC, 1, {0, sizeof(WYDSYNC), 0, 0}, false, kSync},
    {BLOCK_PUTOPTS, WYD_EYE_PUTOPTS, 3,
     {0, WYDPUTOPTS_1_SIZE, WYDPUTOPTS_2_SIZE, sizeof(WYDPUTOPTS_3)}, false, kPutOpts},
    {BLOCK_GETOPTS, WYD_EYE_GETOPTS, 3,
     {0, WYDGETOPTS_1_SIZE, WYDGETOPTS_2_SIZE, sizeof(WYDGETOPTS_3)}, false, kGetOpts},
    {BLOCK_SERVICE, WYD_EYE_SERVICE, 1, {0, sizeof(WYDSERVICE_1), 0, 0}, true, kService},
};

// Every field of every version lies inside the block's length of that version.
constexpr bool FieldsFit() {
  for (const BlockType& type : kBlocks) {
    for (const BlockField& field : type.fields) {
      // A block without an eye-catcher carries no version of its own, so its single length in slot
      // 1 applies.
      uint32_t version = type.eyeCatcher ? field.since : 1;
      // The version that introduced a field is the one tested. A since value without a known
      // length gives length 0, so the field fails: since 3 in a block with only version 1 is
      // rejected.
      if (field.offset + field.length > type.length(version)) return false;
      // UpgradeBlock writes the current eye-catcher and version into the first eight bytes before
      // it copies fields. A row there would put the old values back.
      if (type.eyeCatcher && field.offset < 8) return false;
    }
  }
  return true;
}
// A wrong offset, length or since in a table stops the build instead of making an upgrade read
// past an old block.
static_assert(FieldsFit());

constexpr size_t kRouteTexts = offsetof(WYDWROUTE_4, SCRTP);
// Here since counts workflow versions, not block versions. SCV and SCN must stay out of the table,
// because UpgradeWorkflow sets them before the copy and a row would overwrite them with the old
// values.
constexpr BlockField kWorkflowHead[] = {
    Word(offsetof(WYDWFLOW_5, Options)),
    Text(offsetof(WYDWFLOW_5, Service), WYD_TEXT_SIZE),
    Text(offsetof(WYDWFLOW_5, CurComponent), WYD_TEXT_SIZE, 2),
    Text(offsetof(WYDWFLOW_5, AuditName), WYD_TEXT_SIZE, 2),
    Text(offsetof(WYDWFLOW_5, BusinessService), WYD_TEXT_SIZE, 5),
    Text(offsetof(WYDWFLOW_5, BusinessFlow), WYD_TEXT_SIZE, 5),
    Text(offsetof(WYDWFLOW_5, Operation), WYD_TEXT_SIZE, 5),
};
// Offsets count from the start of one route, so the same rows serve each route in turn.
constexpr BlockField kWorkflowRoute[] = {
    Word(offsetof(WYDWROUTE_4, SCRRT)),
    Text(offsetof(WYDWROUTE_4, SCRTQ), WYD_TEXT_SIZE),
    Text(offsetof(WYDWROUTE_4, SCRTE), WYD_TEXT_SIZE),
    Text(offsetof(WYDWROUTE_4, SCRTC), WYD_TEXT_SIZE),
    Word(offsetof(WYDWROUTE_4, SCRRF), 3),
    Word(offsetof(WYDWROUTE_4, SCRNV), 4),
    Text(kRouteTexts, WYD_TEXT_SIZE, 4),
    Text(offsetof(WYDWROUTE_4, SCRBS), WYD_TEXT_SIZE, 5),
    Text(offsetof(WYDWROUTE_4, SCRBF), WYD_TEXT_SIZE, 5),
    Text(offsetof(WYDWROUTE_4, SCRON), WYD_TEXT_SIZE, 5),
};

// Head and route have separate sizes in each workflow version, so each table is held against its
// own size for the version that introduced the field.
constexpr bool WorkflowFieldsFit() {
  for (const BlockField& field : kWorkflowHead)
    if (field.offset + field.length > LOG_WORKFLOW_VERSIONS[field.since].head) return false;
  for (const BlockField& field : kWorkflowRoute)
    if (field.offset + field.length > LOG_WORKFLOW_VERSIONS[field.since].route) return false;
  return true;
}
static_assert(WorkflowFieldsFit());

}  // namespace

// Returns a pointer into the constant table, which stays valid for the whole run and is not the
// caller's to free. An id without a row, such as 4, gives null.
const BlockType* blockType(uint32_t id) {
  for (const BlockType& type : kBlocks)
    if (type.id == id) return &type;
  return nullptr;
}

std::span<const BlockField> workflowHeadFields() { return kWorkflowHead; }
std::span<const BlockField> workflowRouteFields() { return kWorkflowRoute; }
