// The writer side of the audit record: zebuLogRecord and its GET and PUT
// kinds copy the platform's message blocks into a record's header and
// detail and lay the record out in one write buffer (audit_record.h holds the
// layout). A record object serves one message.
#ifndef ZEB_AUDITSVC_ZEBU_RECORD_H_
#define ZEB_AUDITSVC_ZEBU_RECORD_H_

#include <cstdint>
#include <memory>

#include "auditfile/audit_record.h"
#include "auditsvc/zebu_config.h"
#include "platform/wyd/wyd_service.h"

class zebuInlineService;

// What populateData found.
enum class zebuPopulate {
  kRecord,   // a record is to be written
  kNothing,  // the settings log nothing for this message
  kFailed,   // a platform block is missing or memory ran out
};

class zebuLogRecord {
 public:
  zebuLogRecord(const zebuLdapConfiguration& config, uint32_t type);
  virtual ~zebuLogRecord() = default;
  zebuLogRecord(const zebuLogRecord&) = delete;
  zebuLogRecord& operator=(const zebuLogRecord&) = delete;

  // The copy of the message's sync block inside the detail.
  virtual WYDSYNC* getSync() = 0;

  // Message bytes to log of a message of dataLength bytes.
  uint32_t getMsgLength(uint32_t dataLength) const;

  // The record as the writers store it: the write buffer and its length
  // (36 + detail + user data + tag).
  const unsigned char* writeBuffer() const { return m_pcWriteBuffer.get(); }
  uint32_t totalLength() const;

 protected:
  // Frees any previous write buffer, allocates one for the whole record,
  // copies the header to its start and returns the address behind the
  // header; null when memory runs out.
  unsigned char* AllocateWriteBuffer();
  // Lays out detail, extra (the workflow copy), user data and tag behind the
  // header. The data and tag are read through the platform's descriptor.
  bool formatWith(const void* detail, size_t detailSize, const unsigned char* extra,
                  size_t extraSize, const WYDMESSAGE& message);
  // Sets the user and tag lengths; false when a length has no data behind it
  // or the record would pass the largest record.
  bool takeLengths(const WYDMESSAGE& message, uint32_t userLength, uint64_t workflowLength);
  // The common part of both details.
  void fillCommon(LOGDTLCOMMON* common, WYDYDTL* ctl, const WYDSYNC& sync,
                  const unsigned char* themeId, const WYDMSG_3& msg);

  const zebuLdapConfiguration& config_;
  std::unique_ptr<unsigned char[]> m_pcWriteBuffer;
  LOGHDR m_sLogHdr{};
};

class zebuGetLogRecord : public zebuLogRecord {
 public:
  explicit zebuGetLogRecord(const zebuLdapConfiguration& config);
  zebuPopulate populateData(WYDYDTL* ctl, const WYDSERVGETDTL_5* detail, const WYDSERVACT_2* action,
                            zebuInlineService* service);
  bool formatRecord(const WYDMESSAGE& message);
  WYDSYNC* getSync() override { return &m_sDetail.common.sync; }

 private:
  LOGGETDTL m_sDetail{};
};

class zebuPutLogRecord : public zebuLogRecord {
 public:
  explicit zebuPutLogRecord(const zebuLdapConfiguration& config);
  zebuPopulate populateData(WYDYDTL* ctl, const WYDSERVPUTDTL_5* detail, const WYDSERVACT_2* action,
                            zebuInlineService* service);
  bool formatRecord(const WYDMESSAGE& message);
  WYDSYNC* getSync() override { return &m_sDetail.common.sync; }

 private:
  LOGPUTDTL m_sDetail{};
  std::unique_ptr<unsigned char[]> m_pWorkflow;  // until placed in the write buffer
  size_t m_workflowLength = 0;
};

#endif  // ZEB_AUDITSVC_ZEBU_RECORD_H_
