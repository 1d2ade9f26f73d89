// Building audit records from the platform's message blocks.
#include "auditsvc/zebu_record.h"

#include <sys/time.h>

#include <cstring>
#include <new>

#include "auditsvc/zebu_service.h"

// Turns the platform's blocks for one message into one contiguous buffer: header, detail, workflow
// copy if there is one, user data and tag. populateData has to return kRecord before formatRecord
// runs, because it fills the detail and the header lengths that size the buffer. The user data and
// the tag are not copied until formatRecord, so the platform's message must stay valid until then.
// The record keeps a reference to the configuration, which has to outlive it.
zebuLogRecord::zebuLogRecord(const zebuLdapConfiguration& config, uint32_t type)
    : config_(config) {
  m_sLogHdr.type = type;
  m_sLogHdr.version = LOG_VERSION;
  m_sLogHdr.encoding = 0;
  m_sLogHdr.ccsid = LOG_CCSID_ASCII;
}

uint32_t zebuLogRecord::getMsgLength(uint32_t dataLength) const {
  const int32_t bytes = config_.bytesToLog();
  // A negative setting means no limit. Otherwise the smaller count wins: with a setting of 100, a
  // message of 250 bytes gives 100 and one of 40 bytes gives 40.
  if (bytes < 0) return dataLength;
  return dataLength >= static_cast<uint32_t>(bytes) ? static_cast<uint32_t>(bytes) : dataLength;
}

uint32_t zebuLogRecord::totalLength() const {
  return static_cast<uint32_t>(logRecordLength(m_sLogHdr));
}

unsigned char* zebuLogRecord::AllocateWriteBuffer() {
  m_pcWriteBuffer.reset(new (std::nothrow) unsigned char[totalLength()]);
  if (!m_pcWriteBuffer) return nullptr;
  // Copies the header as it stands, so its lengths, action and element type must be final by now.
  memcpy(m_pcWriteBuffer.get(), &m_sLogHdr, sizeof m_sLogHdr);
  return m_pcWriteBuffer.get() + sizeof m_sLogHdr;
}

bool zebuLogRecord::takeLengths(const WYDMESSAGE& message, uint32_t userLength,
                                uint64_t detailLength) {
  const uint32_t tagLength = message.msg.tagLength;
  // Tests the length to be logged, not the message's own: a message whose user data is cut to 0
  // bytes passes without a data address.
  if ((userLength != 0 && message.data == nullptr) || (tagLength != 0 && message.tag == nullptr))
    return false;
  // detailLength makes the sum 64 bits wide, so lengths near 4 GiB cannot wrap round and pass. The
  // header is set only after the check.
  if (LOG_HDR_SIZE + detailLength + userLength + tagLength > LOG_RECORD_MAX) return false;
  m_sLogHdr.ulSizeDtlHdr = static_cast<uint32_t>(detailLength);
  m_sLogHdr.ulSizeUserMsg = userLength;
  m_sLogHdr.ulSizeTagMsg = tagLength;
  return true;
}

void zebuLogRecord::fillCommon(LOGDTLCOMMON* common, WYDYDTL* ctl, const WYDSYNC& sync,
                               const unsigned char* themeId, const WYDMSG_3& msg) {
  zebuInlineService::getAppDef(&common->appDef, ctl);
  common->appDef.cleared = 0;
  timeval now{};
  gettimeofday(&now, nullptr);
  common->time.seconds = static_cast<uint32_t>(now.tv_sec);
  common->time.milliseconds = static_cast<uint32_t>(now.tv_usec / 1000);
  // Keeps the setting itself, not the number of bytes logged; the two differ when the message is
  // shorter or is kept whole for replay.
  common->auditBytes = config_.bytesToLog();
  common->msg = msg;
  // Addresses of this process would mean nothing to a reader of the record, so both are stored as
  // 0.
  common->msg.data.pointer = 0;
  common->msg.tag.pointer = 0;
  common->sync = sync;
  common->sync.cleared = 0;
  memcpy(common->themeId, themeId, sizeof common->themeId);
}

bool zebuLogRecord::formatWith(const void* detail, size_t detailSize, const unsigned char* extra,
                               size_t extraSize, const WYDMESSAGE& message) {
  unsigned char* at = AllocateWriteBuffer();
  if (at == nullptr) return false;
  // The buffer is sized from the header, so detailSize and extraSize together must equal the
  // ulSizeDtlHdr that takeLengths set.
  memcpy(at, detail, detailSize);
  at += detailSize;
  if (extraSize != 0) memcpy(at, extra, extraSize);
  at += extraSize;
  if (m_sLogHdr.ulSizeUserMsg != 0) memcpy(at, message.data, m_sLogHdr.ulSizeUserMsg);
  at += m_sLogHdr.ulSizeUserMsg;
  if (m_sLogHdr.ulSizeTagMsg != 0) memcpy(at, message.tag, m_sLogHdr.ulSizeTagMsg);
  return true;
}

zebuGetLogRecord::zebuGetLogRecord(const zebuLdapConfiguration& config)
    : zebuLogRecord(config, LOG_TYPE_GET) {}

zebuPopulate zebuGetLogRecord::populateData(WYDYDTL* ctl, const WYDSERVGETDTL_5* detail,
                                            const WYDSERVACT_2*, zebuInlineService*) {
  // Asked before the blocks are checked, so a missing block is no failure while GETs are not
  // logged.
  if (!config_.logGets()) return zebuPopulate::kNothing;
  if (detail == nullptr || detail->getOptions == nullptr || detail->sync == nullptr ||
      detail->message == nullptr)
    return zebuPopulate::kFailed;
  const WYDMESSAGE& message = *detail->message;
  m_sLogHdr.action = LOG_ACTION_AUDIT;
  m_sLogHdr.elementType = zebuInlineService::getElementType(ctl);
  if (!takeLengths(message, getMsgLength(message.msg.dataLength), LOG_GET_DTL_SIZE))
    return zebuPopulate::kFailed;
  fillCommon(&m_sDetail.common, ctl, *detail->sync, detail->themeId, message.msg);
  m_sDetail.getOpts = *detail->getOptions;
  m_sDetail.getOpts.cleared = 0;
  return zebuPopulate::kRecord;
}

bool zebuGetLogRecord::formatRecord(const WYDMESSAGE& message) {
  return formatWith(&m_sDetail, sizeof m_sDetail, nullptr, 0, message);
}

zebuPutLogRecord::zebuPutLogRecord(const zebuLdapConfiguration& config)
    : zebuLogRecord(config, LOG_TYPE_PUT) {}

zebuPopulate zebuPutLogRecord::populateData(WYDYDTL* ctl, const WYDSERVPUTDTL_5* detail,
                                            const WYDSERVACT_2*, zebuInlineService*) {
  const bool replay = config_.replay();
  if (!replay && !config_.logPuts()) return zebuPopulate::kNothing;
  if (detail == nullptr || detail->putOptions == nullptr || detail->sync == nullptr ||
      detail->message == nullptr)
    return zebuPopulate::kFailed;
  const WYDMESSAGE& message = *detail->message;
  // One record serves both purposes: with both settings on it carries both bits, and with replay
  // alone only LOG_ACTION_REPLAY.
  m_sLogHdr.action = (config_.logPuts() ? LOG_ACTION_AUDIT : 0) | (replay ? LOG_ACTION_REPLAY : 0);
  m_sLogHdr.elementType = zebuInlineService::getElementType(ctl);
  // Records kept for replay hold the whole message.
  const uint32_t dataLength = message.msg.dataLength;
  const uint32_t userLength = replay ? dataLength : getMsgLength(dataLength);
  uint64_t workflowLength = 0;
  // Only a replay record of a server element carries the workflow, whose length follows from its
  // SCN; there a missing workflow is a failure, not an empty part.
  if (replay && m_sLogHdr.elementType == LOG_ELEMENT_SERVER) {
    if (detail->workflow == nullptr) return zebuPopulate::kFailed;
    workflowLength = logWorkflowLength(LOG_WORKFLOW_VERSION, detail->workflow->SCN);
  }
  if (!takeLengths(message, userLength, LOG_PUT_DTL_SIZE + workflowLength))
    return zebuPopulate::kFailed;
  if (workflowLength != 0) {
    m_pWorkflow.reset(new (std::nothrow) unsigned char[workflowLength]);
    if (!m_pWorkflow) return zebuPopulate::kFailed;
    memcpy(m_pWorkflow.get(), detail->workflow, workflowLength);
    m_workflowLength = workflowLength;
  }
  fillCommon(&m_sDetail.common, ctl, *detail->sync, detail->themeId, message.msg);
  m_sDetail.putOpts = *detail->putOptions;
  m_sDetail.putOpts.cleared = 0;
  if (detail->service != nullptr) {
    m_sDetail.service = *detail->service;
  } else {
    memset(&m_sDetail.service, 0, sizeof m_sDetail.service);
  }
  return zebuPopulate::kRecord;
}

bool zebuPutLogRecord::formatRecord(const WYDMESSAGE& message) {
  // Works once per populateData: the workflow copy is dropped afterwards, even on failure, while
  // the header still counts its bytes.
  bool ok = formatWith(&m_sDetail, sizeof m_sDetail, m_pWorkflow.get(), m_workflowLength, message);
  m_pWorkflow.reset();
  m_workflowLength = 0;
  return ok;
}
