// The live server source: requests received as a platform server, turned
// into audit records.
#include "auditlog/zebu_emq.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "auditlog/zebu_log_settings.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_blocks.h"
#include "auditfile/audit_record.h"

namespace {

// getNextRecord ORs kWait into whichever of these two sets is current before each get: 0x1A380
// becomes 0x1A388.
constexpr uint32_t kRequestOptions = 0x1A380;  // before the first request, after a failure
constexpr uint32_t kNextRequest = 0x1A580;     // after a request was read
constexpr uint32_t kWait = 0x8;
constexpr uint32_t kDefault = 0xFFFFFFFE;
constexpr uint32_t kOptionsCleared = 0x40000000;

// The process-wide blocks of the live units: the descriptor each request is
// received into, its interpretation, and the options of the request gets.
WYDMESSAGE g_message = zebuMessageBlock();
WYDMESSAGEINFO g_info = [] {
  WYDMESSAGEINFO info{};
  info.info.eyeCatcher = WYD_EYE_MSGINFO;
  info.info.version = 2;
  info.info.msg = zebuMessageBlock().msg;
  return info;
}();
WYDGETOPTS_3 g_requestOptions = zebuGetOptions(kRequestOptions, 0);

// Gives the common detail block its starting values. buildRecord sets the application, message,
// audit byte count and sync blocks again for each request, so nothing of an earlier request may be
// relied on here.
void FillCommon(LOGDTLCOMMON* common) {
  common->appDef = zebuAppDef("");
  common->auditBytes = -1;
  common->msg = zebuMessageBlock().msg;
  common->sync = zebuSyncBlock(kDefault);
}

LOGGETDTL GetDetailTemplate() {
  LOGGETDTL detail{};
  FillCommon(&detail.common);
  detail.getOpts = zebuGetOptions(kOptionsCleared, 0);
  return detail;
}

LOGPUTDTL PutDetailTemplate() {
  LOGPUTDTL detail{};
  FillCommon(&detail.common);
  detail.putOpts = zebuPutOptions(kOptionsCleared);
  return detail;
}

WYDSERVICE_1 ServiceTemplate() {
  WYDSERVICE_1 service{};
  service.eyeCatcher = WYD_EYE_SERVICE;
  service.version = 1;
  return service;
}

// Forgets the buffers of the last request, so that the toolkit supplies
// fresh ones.
void ClearRequestBuffers() {
  g_message.msg.data = WYDBUFFER{};
  g_message.msg.tag = WYDBUFFER{};
  g_message.data = g_message.tag = nullptr;
  WYDMSG_3& msg = g_info.info.msg;
  msg.dataLength = msg.tagLength = 0;
  msg.data = msg.tag = WYDBUFFER{};
  g_info.info.workflow = WYDBUFFER{};
  g_info.data = g_info.tag = g_info.workflow = nullptr;
}

}  // namespace

unsigned long CLogUnitEmq::setName(const char* name) {
  return setBoundedName(name, ZEBU_MAX_APPLICATION_NAME);
}

void CLogUnitEmq::report(const char* module) const {
  char text[ZEBU_ERROR_TEXT_SIZE];
  displayMsg(2015, module, zebuFormatError(text, nullptr), "EmQ", name());
}

// Registers under the name the unit holds, so setName must have succeeded first; CLogEmq::Open
// keeps that order.
unsigned long CLogUnitEmq::Open() {
  WYDAPPDEF_2 appdef = zebuAppDef(name());
  if (wydServerInitialize(&appdef, &m_hServer)) return 1;
  report("Open: Initialize Server");
  return 0;
}

unsigned long CLogUnitEmq::Close() {
  // Handle 0 is the value before any Open, so closing a unit that was not opened succeeds without
  // a toolkit call.
  if (m_hServer == 0) return 1;
  if (wydTerminate(&m_hServer)) return 1;
  report("Close: Terminate Server");
  return 0;
}

bool CLogUnitEmq::buildRecord() {
  const WYDMSGINFO_2& info = g_info.info;
  // Both details are made on the first call and then reused, so a field that differs between
  // requests has to be set on each call. The service block is reset for that reason: only call
  // type 1 fills in a name, which a later put would otherwise still carry.
  static LOGGETDTL getDetail = GetDetailTemplate();
  static LOGPUTDTL putDetail = PutDetailTemplate();
  putDetail.service = ServiceTemplate();
  bool put;
  // Call types 1, 3 and 5 become put records, 2, 4 and 6 get records. Another type is printed and
  // refused, and getNextRecord goes on to the next request.
  switch (info.callType) {
    case 1:
      memcpy(putDetail.service.name, info.serviceName, sizeof putDetail.service.name);
      put = true;
      break;
    case 3:
    case 5:
      put = true;
      break;
    case 2:
    case 4:
    case 6:
      put = false;
      break;
    default:
      printf("\nZEBU1XXX CLogUnitEmq::getNextRecord: Unhandled CallType(%d)\n",
             static_cast<int>(info.callType));
      return false;
  }
  // The configuration's live-source settings (its defaults before it is set).
  const zebuLogSettings* cfg = CAuditLog::m_pCfg;
  const bool replay = cfg == nullptr || cfg->replay != 0;
  const bool logputs = cfg == nullptr || cfg->logputs != 0;
  const bool loggets = cfg == nullptr || cfg->loggets != 0;

  LOGHDR hdr{};
  hdr.type = put ? LOG_TYPE_PUT : LOG_TYPE_GET;
  hdr.version = LOG_VERSION;
  hdr.ccsid = LOG_CCSID_ASCII;
  hdr.elementType = info.elementType;
  // A get is marked for audit at most, not for replay. With replay 1 and logputs 0 a put carries
  // LOG_ACTION_REPLAY alone, and a get with loggets 0 carries no action.
  hdr.action = put ? (replay ? LOG_ACTION_REPLAY : 0) | (logputs ? LOG_ACTION_AUDIT : 0)
                   : (loggets ? LOG_ACTION_AUDIT : 0);
  const size_t base = put ? sizeof(LOGPUTDTL) : sizeof(LOGGETDTL);
  // The length counts only when the toolkit supplied the bytes, so the copy below does not read
  // through a null pointer. The data and tag sizes follow the same rule.
  const uint32_t workflow = g_info.workflow != nullptr ? info.workflow.length : 0;
  hdr.ulSizeDtlHdr = static_cast<uint32_t>(base + workflow);

  LOGDTLCOMMON& common = put ? putDetail.common : getDetail.common;
  const bool hasData = info.flags & WYD_MI_HAS_DATA;
  if (hasData) {
    hdr.ulSizeUserMsg = g_info.data != nullptr ? info.msg.dataLength : 0;
    hdr.ulSizeTagMsg = g_info.tag != nullptr ? info.msg.tagLength : 0;
    common.msg = info.msg;
    common.msg.data.word0 = 0;
  } else {
    common.msg = zebuMessageBlock().msg;  // the template, not the last request's
  }
  // One zeroed byte more than the field, so that a name filling all WYD_NAME_SIZE bytes still ends
  // in a null.
  char application[WYD_NAME_SIZE + 1] = {};
  memcpy(application, info.applicationName, WYD_NAME_SIZE);
  common.appDef = zebuAppDef(application);
  common.time = info.time;
  common.auditBytes = cfg != nullptr ? cfg->nbytes : -1;
  common.sync = zebuSyncBlock(kDefault);

  // The length is kept in 64 bits until it has passed the limit; only then is it narrowed for the
  // buffer. A request too long is reported and dropped, and reading goes on.
  const uint64_t total = logRecordLength(hdr);
  if (total > LOG_RECORD_MAX) {
    displayMsg(2027);
    return false;
  }
  if (!m_oBuffer.set(static_cast<unsigned long>(total))) return false;
  // The parts follow each other in the order header, detail, workflow, message, tag. With a
  // workflow of 100 bytes and a message of 500, the message starts 100 bytes after the fixed
  // detail and the tag 500 bytes after that. A part added here must also be counted in the header
  // sizes, from which total is computed.
  unsigned char* at = m_oBuffer.data();
  memcpy(at, &hdr, sizeof hdr);
  at += sizeof hdr;
  memcpy(at, put ? static_cast<const void*>(&putDetail) : static_cast<const void*>(&getDetail), base);
  at += base;
  if (workflow != 0) memcpy(at, g_info.workflow, workflow);
  at += workflow;
  if (hdr.ulSizeUserMsg != 0) memcpy(at, g_info.data, hdr.ulSizeUserMsg);
  at += hdr.ulSizeUserMsg;
  if (hdr.ulSizeTagMsg != 0) memcpy(at, g_info.tag, hdr.ulSizeTagMsg);
  return true;
}

unsigned char* CLogUnitEmq::getNextRecord(unsigned long filter) {
  if (m_pMsgDesc == nullptr) {
    // The blocks belong to the process, not to the unit: a read by a second live unit would
    // overwrite the request that this one points to.
    m_pMsgDesc = &g_message;
    m_pMsgInfo = &g_info;
  }
  m_bEndOfData = 0;
  for (;;) {
    // Moves past the previous record, then clears its length, so that a pass that sets no length
    // adds nothing to the address.
    m_ulRba += m_ulRecLen;
    m_ulRecLen = 0;
    // buildRecord has copied the last request's message, tag and workflow into m_oBuffer, so
    // dropping the pointers to them loses nothing of the record.
    ClearRequestBuffers();
    // Waits in slices, so that the caller can end a wait without limit.
    g_requestOptions.options |= kWait;
    // One slice is 60000 ms, so a stop asked for during a quiet wait is noticed up to a minute
    // later. The stop check runs only after a slice that brought no request.
    g_requestOptions.word12 = kWaitSlice;
    uint32_t state = 0;
    if (!wydGetRequest(m_hServer, &g_message, &g_requestOptions, 0, &state)) {
      WYDERROR error{};
      wydGetLastError(&error);
      if (error.reason == WYD_RC_NO_MESSAGE) {
        if (m_fnStopRequested && m_fnStopRequested()) {
          g_requestOptions.options = kRequestOptions;
          // This flag tells a requested stop from a failed get: both return null, but the failure
          // leaves it 0.
          m_bEndOfData = 1;  // the caller ended the source
          return nullptr;
        }
        // The options stay as the last request or failure left them; an empty slice is neither.
        continue;
      }
      g_requestOptions.options = kRequestOptions;
      report("getNextRecord:GetRequest");
      return nullptr;
    }
    // Set before the request is interpreted, because it has been taken even if interpreting it
    // fails.
    g_requestOptions.options = kNextRequest;
    if (!wydInterpretMessage(m_hServer, 0, &g_message, &g_info)) {
      report("getNextRecord:parse");
      continue;
    }
    // The flag is tested first, so a record is built only for a request marked to be recorded.
    if (!(g_info.info.flags & WYD_MI_RECORD) || !buildRecord()) continue;
    const Verdict verdict = normaliseAndSelect(filter);
    // Any other verdict, a bad record included, leads to the next wait, whereas the file unit ends
    // its read on a bad record.
    if (verdict == Verdict::kSelected) return returnRecord();
  }
}

// The name is only stored here; one that is too long fails in Open. When *ok is 0 there is no
// unit, and the log must not be opened or closed, as both go through m_pUnit unchecked.
CLogEmq::CLogEmq(const char* element, unsigned long* ok) : CLog(ZEBU_MEDIUM_LIVE) {
  m_ulKind = ZEBU_LOG_EMQ;
  m_sName = element != nullptr ? element : "";
  m_pUnit.reset(new (std::nothrow) CLogUnitEmq);
  if (!m_pUnit) {
    displayMsg(2014, "Emq LogUnit Object", strerror(ENOMEM));
    *ok = 0;
    return;
  }
  m_pUnit->m_ulLun = 0;
  *ok = 1;
}

unsigned long CLogEmq::Open() {
  if (!m_pUnit->setName(m_sName.c_str())) return 0;
  return m_pUnit->Open();
}
