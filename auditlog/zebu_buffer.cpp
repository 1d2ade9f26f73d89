// The record buffer and the upgrade of older records to the current layout.
#include "auditlog/zebu_buffer.h"

#include <errno.h>
#include <string.h>
#include <sys/time.h>

#include <algorithm>
#include <new>

#include "auditlog/zebu_blocks.h"
#include "auditlog/zebu_bytes.h"
#include "auditlog/zebu_messages.h"

namespace {

constexpr uint32_t kOptionsCleared = 0x40000000;
constexpr uint32_t kDefault = 0xFFFFFFFE;  // the platform's default value
constexpr uint32_t kRouteWord408 = 310;    // route word given to older routes
// Copied with its terminating NUL, nine bytes in all, into the component field of a version 1
// workflow.
constexpr char kOldComponent[] = "$$Client";

// A default set here lasts only where the upgrade writes nothing over it, such as a field newer
// than the old block's version. Whatever is not set here stays zero from the caller's d{}.
void FillCommonModel(LOGDTLCOMMON* d) {
  d->appDef.eyeCatcher = WYD_EYE_APPDEF;
  d->appDef.version = 2;
  d->auditBytes = -1;
  d->msg.eyeCatcher = WYD_EYE_MSG;
  d->msg.version = 3;
  d->msg.priority = -2;
  d->msg.persistence = kDefault;
  d->msg.format = kDefault;
  d->msg.feedback = kDefault;
  d->msg.expiry = -2;
  d->msg.codePage = -2;
  d->msg.encoding = kDefault;
  d->msg.word124 = 0xFFFFFFFF;
  d->sync.eyeCatcher = WYD_EYE_SYNC;
  d->sync.version = 1;
  d->sync.type = WYD_SYNC_DEFAULT;
}

const LOGGETDTL ModelLogGetDtl = [] {
  LOGGETDTL d{};
  FillCommonModel(&d.common);
  d.getOpts.eyeCatcher = WYD_EYE_GETOPTS;
  d.getOpts.version = 3;
  d.getOpts.options = kOptionsCleared;
  d.getOpts.word12 = kDefault;
  return d;
}();

// The word368 value does not outlast UpgradeBlock: a version 3 block brings its own, and for older
// ones the word is zeroed.
const LOGPUTDTL ModelLogPutDtl = [] {
  LOGPUTDTL d{};
  FillCommonModel(&d.common);
  d.putOpts.eyeCatcher = WYD_EYE_PUTOPTS;
  d.putOpts.version = 3;
  d.putOpts.options = kOptionsCleared;
  d.putOpts.word368 = 0x00200000;
  d.service.eyeCatcher = WYD_EYE_SERVICE;
  d.service.version = 1;
  return d;
}();

// Microseconds are cut, not rounded, to milliseconds: 250999 gives 250.
WYDTIMESTAMP Now() {
  timeval now;
  gettimeofday(&now, nullptr);
  return {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec / 1000)};
}

// Copies the fields that version has from an old block to the same offsets
// of a new one; words written as 0 become 0, and texts that only count when
// set are taken when not empty.
void CopyFields(std::span<const BlockField> fields, uint32_t version, const unsigned char* from,
                unsigned char* to) {
  for (const BlockField& field : fields) {
    // A skipped field keeps what the target already holds: the model's default in a block, zero in
    // a workflow.
    if (field.since > version) continue;
    if (field.kind == FieldKind::Cleared)
      StoreWord(to + field.offset, 0);
    else if (!(field.onlyIfSet && from[field.offset] == '\0'))
      memcpy(to + field.offset, from + field.offset, field.length);
  }
}

// Builds the current version of a block at to (holding the model's bytes)
// from an old block of the given version.
void UpgradeBlock(const BlockType& type, const unsigned char* from, uint32_t version,
                  unsigned char* to) {
  // The timestamp block has no eye-catcher; writing these two words would land on its seconds and
  // milliseconds.
  if (type.eyeCatcher != 0) {
    StoreWord(to, type.eyeCatcher);
    StoreWord(to + 4, type.current);
  }
  CopyFields(type.fields, version, from, to);
  // A version 1 message has no time, so it gets the moment of the upgrade; upgrading the same
  // record twice can thus give different bytes. word124 becomes 0, not the model's 0xFFFFFFFF.
  if (type.id == BLOCK_MSG && version < 2) {
    StoreWord(to + offsetof(WYDMSG_3, word124), 0);
    WYDTIMESTAMP now = Now();
    memcpy(to + offsetof(WYDMSG_3, time), &now, sizeof now);
  }
  if (type.id == BLOCK_PUTOPTS && version < 3)
    memset(to + offsetof(WYDPUTOPTS_3, word368), 0, sizeof(WYDPUTOPTS_3) - offsetof(WYDPUTOPTS_3, word368));
}

// Builds a version-5 workflow copy of routes routes at to (zeroed) from an
// old workflow block of the given version.
void UpgradeWorkflow(const unsigned char* from, uint32_t version, uint32_t routes, unsigned char* to) {
  StoreWord(to + offsetof(WYDWFLOW_5, SCV), LOG_WORKFLOW_VERSION);
  StoreWord(to + offsetof(WYDWFLOW_5, SCN), routes);
  CopyFields(workflowHeadFields(), version, from, to);
  if (version == 1) memcpy(to + offsetof(WYDWFLOW_5, CurComponent), kOldComponent, sizeof kOldComponent);
  // Old and new routes differ in size, so each side steps by its own stride. Route 2 is read at
  // old.head + 2 * old.route and written at LOG_WORKFLOW_HEAD + 2 * LOG_WORKFLOW_ROUTE.
  const LogWorkflowVersion& old = LOG_WORKFLOW_VERSIONS[version];
  for (uint32_t i = 0; i < routes; ++i) {
    unsigned char* route = to + LOG_WORKFLOW_HEAD + size_t{i} * LOG_WORKFLOW_ROUTE;
    CopyFields(workflowRouteFields(), version, from + old.head + size_t{i} * old.route, route);
    // The table has SCRNV from version 4 on, so this fills exactly the routes CopyFields left at
    // zero.
    if (version <= 3) StoreWord(route + offsetof(WYDWROUTE_4, SCRNV), kRouteWord408);
  }
}

}  // namespace

// Makes room for size bytes without filling them, reusing the present memory when it is large
// enough. When it must grow, the old memory is freed first, so the old record is lost even if the
// allocation then fails. Size 0 still allocates one byte, which keeps buffer_ non-null.
unsigned long zebuBuffer::set(unsigned long size) {
  if (!buffer_ || capacity_ < size) {
    buffer_.reset();
    capacity_ = 0;
    buffer_.reset(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
    if (!buffer_) {
      m_bAllocated = m_bTranslated = false;
      length_ = 0;
      displayMsg(2014, "Buffer Object", strerror(ENOMEM));
      return 0;
    }
    capacity_ = size;
  }
  length_ = size;
  m_bAllocated = true;
  m_bTranslated = false;
  return 1;
}

// A result of 1 means only that the bytes were stored; a failed translation shows in
// m_bTranslated. data must not point into this buffer, since set(size) may free it.
unsigned long zebuBuffer::set(const void* data, unsigned long size) {
  if (!set(size)) return 0;
  memcpy(buffer_.get(), data, size);
  doTranslation();
  return 1;
}

unsigned long zebuBuffer::set(const void* data, unsigned long size, unsigned long offset) {
  // Pieces are accepted only between set(size) and the translation, as raw bytes must not mix with
  // translated ones. Testing offset first keeps the subtraction from wrapping: with length 100 and
  // offset 90, size 10 passes and 11 is refused.
  if (!m_bAllocated || m_bTranslated || offset > length_ || size > length_ - offset) return 0;
  memcpy(buffer_.get() + offset, data, size);
  return 1;
}

void zebuBuffer::doTranslation() {
  if (!m_bAllocated) return;
  // Works on the buffer in place, so the bytes as stored are not kept. Only state -1 counts as not
  // translated; doUpgrade is stricter and wants state 0.
  translator_.doAuditRecord(buffer_.get(), length_);
  m_bTranslated = translator_.state() != -1;
}

// Needs a complete header in host byte order, so call it after the translation. The parts lie in
// the order header, detail, message, tag.
size_t zebuBuffer::dataOffset() const {
  LOGHDR hdr;
  memcpy(&hdr, buffer_.get(), sizeof hdr);
  return sizeof(LOGHDR) + size_t{hdr.ulSizeDtlHdr};
}

size_t zebuBuffer::tagOffset() const {
  LOGHDR hdr;
  memcpy(&hdr, buffer_.get(), sizeof hdr);
  return dataOffset() + hdr.ulSizeUserMsg;
}

// Builds the new record in separate memory and swaps it in as the last step, so each return of 0
// leaves the old record as it was.
unsigned long zebuBuffer::doUpgrade() {
  if (!m_bAllocated || !m_bTranslated || translator_.state() != 0) return 0;
  const unsigned char* old = buffer_.get();
  LOGHDR hdr;
  memcpy(&hdr, old, sizeof hdr);
  const bool put = hdr.type == LOG_TYPE_PUT;
  if (!put && hdr.type != LOG_TYPE_GET) return 0;
  const unsigned char* model = put ? reinterpret_cast<const unsigned char*>(&ModelLogPutDtl)
                                   : reinterpret_cast<const unsigned char*>(&ModelLogGetDtl);
  const size_t detailLength = put ? sizeof ModelLogPutDtl : sizeof ModelLogGetDtl;
  const DetailLayout& layout = translator_.layout();
  // The number of routes stays the same, but each is counted at its current size, so the workflow
  // part can grow.
  const uint64_t workflowLength =
      layout.hasWorkflow ? logWorkflowLength(LOG_WORKFLOW_VERSION, layout.workflowRoutes) : 0;
  const uint64_t total =
      sizeof(LOGHDR) + detailLength + workflowLength + hdr.ulSizeUserMsg + hdr.ulSizeTagMsg;
  // An old record within the limit may pass it once its blocks have grown.
  if (total > LOG_RECORD_MAX) return 0;

  std::unique_ptr<unsigned char[]> record(new (std::nothrow) unsigned char[total]);
  if (!record) {
    displayMsg(2014, "zebuBuffer::doUpgrade", strerror(ENOMEM));
    return 0;
  }
  unsigned char* detail = record.get() + sizeof(LOGHDR);
  // The model must go in first, because UpgradeBlock writes only the fields the old version had.
  memcpy(detail, model, detailLength);

  const unsigned char* oldDetail = old + sizeof(LOGHDR);
  // Target position, advanced by the current row lengths, while step.offset gives the place in the
  // old detail. The two drift apart as soon as an old block is shorter than its current version.
  size_t at = 0;
  for (size_t i = 0; i < layout.count; ++i) {
    const DETAILS& row = layout.rows[i];
    const DetailStep& step = layout.steps[i];
    const unsigned char* from = oldDetail + step.offset;
    // An absent block must read as zeros, so the model's eye-catcher and defaults are wiped.
    if (row.kind == DETAIL_BLOCK && step.passedOver)
      memset(detail + at, 0, row.length);
    else if (row.kind == DETAIL_BLOCK && step.check == 0)
      UpgradeBlock(*blockType(row.block), from, step.version, detail + at);
    else
      memcpy(detail + at, from, std::min<size_t>(row.length, step.length));
    at += row.length;
  }

  // The offset from WYDGETOPTS_3 is used for PUT records too, so options must lie at the same
  // place in both structs.
  unsigned char* opts = detail + LOG_DTL_OPTS + offsetof(WYDGETOPTS_3, options);
  StoreWord(opts, LoadWord(opts) & ~kOptionsCleared);
  unsigned char* msg = detail + LOG_DTL_MSG;
  StoreWord(msg + offsetof(WYDMSG_3, data) + offsetof(WYDBUFFER, word0), 0);
  // Runs after the loop because it takes the length from dataLength, which the loop has just
  // copied; the buffer's own old length is replaced.
  StoreWord(msg + offsetof(WYDMSG_3, data) + offsetof(WYDBUFFER, length),
            LoadWord(msg + offsetof(WYDMSG_3, dataLength)));
  StoreWord(msg + offsetof(WYDMSG_3, tag) + offsetof(WYDBUFFER, word0), 0);
  StoreWord(msg + offsetof(WYDMSG_3, tag) + offsetof(WYDBUFFER, length),
            LoadWord(msg + offsetof(WYDMSG_3, tagLength)));

  unsigned char* workflow = detail + detailLength;
  if (layout.hasWorkflow) {
    // The new memory is not initialized, and UpgradeWorkflow writes only the listed fields.
    memset(workflow, 0, workflowLength);
    UpgradeWorkflow(oldDetail + layout.workflowOffset, layout.workflowVersion, layout.workflowRoutes,
                    workflow);
  }
  // Must come before hdr.ulSizeDtlHdr gets its new value below, as the old detail size locates the
  // message. The tag follows the message directly, so one copy moves both.
  const unsigned char* oldData = oldDetail + hdr.ulSizeDtlHdr;
  memcpy(workflow + workflowLength, oldData, size_t{hdr.ulSizeUserMsg} + hdr.ulSizeTagMsg);

  hdr.version = LOG_VERSION;
  hdr.ulSizeDtlHdr = static_cast<uint32_t>(detailLength + workflowLength);
  memcpy(record.get(), &hdr, sizeof hdr);

  // Frees the old record, so old, oldDetail and oldData must not be used from here on.
  buffer_ = std::move(record);
  capacity_ = length_ = static_cast<unsigned long>(total);
  return 1;
}
