// The audit record: the one layout that the audit plug-ins write and the
// audit-log utility reads. A record is one contiguous byte string:
//
//   LOGHDR (36) | detail (ulSizeDtlHdr) | user data (ulSizeUserMsg) | tag (ulSizeTagMsg)
//
// The detail is a LOGGETDTL (1744 bytes) or LOGPUTDTL (1892 bytes), followed by
// an optional workflow copy (WYDWFLOW_5 head and its routes) that the detail
// length includes. Every integer, the type word and every eye-catcher is a
// 32-bit word in the writer's host byte order; pointer slots are written as 0.
// Records of version 2 hold each platform block in its full current-version
// slot; version 1 records pack the blocks at their own versions' lengths.
#ifndef ZEB_AUDITFILE_AUDIT_RECORD_H_
#define ZEB_AUDITFILE_AUDIT_RECORD_H_

#include <cstddef>
#include <cstdint>

#include "platform/wyd/wyd_blocks.h"
#include "platform/wyd/wyd_records.h"
#include "platform/wyd/wyd_types.h"

// Type words: " GET" (inbound message) and " PUT" (outbound message).
inline constexpr uint32_t LOG_TYPE_GET = wydEyeCatcher(" GET");
inline constexpr uint32_t LOG_TYPE_PUT = wydEyeCatcher(" PUT");
static_assert(LOG_TYPE_GET == 0x20474554 && LOG_TYPE_PUT == 0x20505554);
// The same words of a writer that stores its texts in EBCDIC (CCSID 1).
inline constexpr uint32_t LOG_TYPE_GET_EBCDIC = wydEyeCatcher("\x40\xC7\xC5\xE3");
inline constexpr uint32_t LOG_TYPE_PUT_EBCDIC = wydEyeCatcher("\x40\xD7\xE4\xE3");

inline constexpr uint32_t LOG_VERSION_1 = 1;
inline constexpr uint32_t LOG_VERSION = 2;  // the version this system writes
inline constexpr uint32_t LOG_CCSID_ASCII = 0;
inline constexpr uint32_t LOG_CCSID_EBCDIC = 1;

// Element types of the header (1..3 written; readers also name 4 and 5).
inline constexpr uint32_t LOG_ELEMENT_SERVER = 1;
inline constexpr uint32_t LOG_ELEMENT_BRIDGE = 2;
inline constexpr uint32_t LOG_ELEMENT_CLIENT = 3;
// Action bits of the header: audit (puts logged) and replay.
inline constexpr uint32_t LOG_ACTION_AUDIT = 1;
inline constexpr uint32_t LOG_ACTION_REPLAY = 2;

struct LOGHDR {
  uint32_t type;
  uint32_t version;
  uint32_t encoding;
  uint32_t ccsid;
  uint32_t elementType;
  uint32_t action;
  uint32_t ulSizeDtlHdr;   // detail, workflow copy included
  uint32_t ulSizeUserMsg;  // message data bytes in the record
  uint32_t ulSizeTagMsg;   // tag bytes in the record
};
static_assert(sizeof(LOGHDR) == 36);
static_assert(offsetof(LOGHDR, version) == 4);
static_assert(offsetof(LOGHDR, encoding) == 8);
static_assert(offsetof(LOGHDR, ccsid) == 12);
static_assert(offsetof(LOGHDR, elementType) == 16);
static_assert(offsetof(LOGHDR, action) == 20);
static_assert(offsetof(LOGHDR, ulSizeDtlHdr) == 24);
static_assert(offsetof(LOGHDR, ulSizeUserMsg) == 28);
static_assert(offsetof(LOGHDR, ulSizeTagMsg) == 32);

// The part both detail kinds share (1368 bytes).
struct LOGDTLCOMMON {
  WYDAPPDEF_2 appDef;
  WYDTIMESTAMP time;   // when the record was built
  int32_t auditBytes;  // bytesToLog at that time; -1 = the whole message
  WYDMSG_3 msg;
  WYDSYNC sync;
  unsigned char themeId[WYD_THEME_ID_SIZE];
};
static_assert(sizeof(LOGDTLCOMMON) == 1368);

struct LOGGETDTL {
  LOGDTLCOMMON common;
  WYDGETOPTS_3 getOpts;
};

struct LOGPUTDTL {
  LOGDTLCOMMON common;
  WYDPUTOPTS_3 putOpts;
  WYDSERVICE_1 service;  // 144 zero bytes when the platform gives none
};

// Detail offsets, from the start of the detail (record offset 36).
inline constexpr size_t LOG_DTL_APPDEF = 0;
inline constexpr size_t LOG_DTL_TIME = 412;
inline constexpr size_t LOG_DTL_AUDITBYTES = 420;
inline constexpr size_t LOG_DTL_MSG = 424;
inline constexpr size_t LOG_DTL_SYNC = 1328;
inline constexpr size_t LOG_DTL_THEMEID = 1344;
inline constexpr size_t LOG_DTL_OPTS = 1368;  // get or put options
inline constexpr size_t LOG_DTL_SERVICE = 1748;
inline constexpr size_t LOG_GET_DTL_SIZE = 1744;
inline constexpr size_t LOG_PUT_DTL_SIZE = 1892;

static_assert(offsetof(LOGDTLCOMMON, appDef) == LOG_DTL_APPDEF);
static_assert(offsetof(LOGDTLCOMMON, time) == LOG_DTL_TIME);
static_assert(offsetof(LOGDTLCOMMON, auditBytes) == LOG_DTL_AUDITBYTES);
static_assert(offsetof(LOGDTLCOMMON, msg) == LOG_DTL_MSG);
static_assert(offsetof(LOGDTLCOMMON, sync) == LOG_DTL_SYNC);
static_assert(offsetof(LOGDTLCOMMON, themeId) == LOG_DTL_THEMEID);
static_assert(offsetof(LOGGETDTL, getOpts) == LOG_DTL_OPTS);
static_assert(offsetof(LOGPUTDTL, putOpts) == LOG_DTL_OPTS);
static_assert(offsetof(LOGPUTDTL, service) == LOG_DTL_SERVICE);
static_assert(sizeof(LOGGETDTL) == LOG_GET_DTL_SIZE);
static_assert(sizeof(LOGPUTDTL) == LOG_PUT_DTL_SIZE);

// Words of the detail written as 0: the message descriptor's data and tag
// pointers, the sync block's +8, get options +16, put options +12 and the
// application definition's +140.
inline constexpr size_t LOG_DTL_MSG_DATA_POINTER = LOG_DTL_MSG + 104;
inline constexpr size_t LOG_DTL_MSG_TAG_POINTER = LOG_DTL_MSG + 120;
inline constexpr size_t LOG_DTL_SYNC_CLEARED = LOG_DTL_SYNC + offsetof(WYDSYNC, cleared);
inline constexpr size_t LOG_DTL_GETOPTS_CLEARED = LOG_DTL_OPTS + offsetof(WYDGETOPTS_3, cleared);
inline constexpr size_t LOG_DTL_PUTOPTS_CLEARED = LOG_DTL_OPTS + offsetof(WYDPUTOPTS_3, cleared);
inline constexpr size_t LOG_DTL_APPDEF_CLEARED = LOG_DTL_APPDEF + offsetof(WYDAPPDEF_2, cleared);
static_assert(LOG_DTL_MSG_DATA_POINTER == 528 && LOG_DTL_MSG_TAG_POINTER == 544);
static_assert(LOG_DTL_SYNC_CLEARED == 1336 && LOG_DTL_GETOPTS_CLEARED == 1384);
static_assert(LOG_DTL_PUTOPTS_CLEARED == 1380 && LOG_DTL_APPDEF_CLEARED == 140);

// Record offsets.
inline constexpr size_t LOG_HDR_SIZE = sizeof(LOGHDR);
inline constexpr size_t LOG_GET_WORKFLOW = LOG_HDR_SIZE + LOG_GET_DTL_SIZE;
inline constexpr size_t LOG_PUT_WORKFLOW = LOG_HDR_SIZE + LOG_PUT_DTL_SIZE;
static_assert(LOG_GET_WORKFLOW == 1780 && LOG_PUT_WORKFLOW == 1928);

// Workflow copy: the version-5 head and 944-byte routes. Older workflow
// versions that records may carry differ in head and route size.
inline constexpr uint32_t LOG_WORKFLOW_VERSION = 5;
inline constexpr size_t LOG_WORKFLOW_HEAD = sizeof(WYDWFLOW_5);
inline constexpr size_t LOG_WORKFLOW_ROUTE = sizeof(WYDWROUTE_4);
static_assert(LOG_WORKFLOW_HEAD == 812 && LOG_WORKFLOW_ROUTE == 944);

struct LogWorkflowVersion {
  size_t head;
  size_t route;
};
// Index by workflow version 1..5 (entry 0 is unused).
inline constexpr LogWorkflowVersion LOG_WORKFLOW_VERSIONS[] = {
    {0, 0}, {148, 404}, {412, 404}, {412, 408}, {412, 548}, {LOG_WORKFLOW_HEAD, LOG_WORKFLOW_ROUTE}};
static_assert(LOG_WORKFLOW_VERSIONS[LOG_WORKFLOW_VERSION].head == LOG_WORKFLOW_HEAD);

// Length of a workflow copy of a version's routes, computed without overflow.
constexpr uint64_t logWorkflowLength(uint32_t version, uint32_t routes) {
  const LogWorkflowVersion& v = LOG_WORKFLOW_VERSIONS[version];
  return v.head + uint64_t(routes) * v.route;
}
static_assert(logWorkflowLength(5, 3) == 3644);

// Total length of a record from its (host-order) header, without overflow.
constexpr uint64_t logRecordLength(const LOGHDR& hdr) {
  return LOG_HDR_SIZE + uint64_t(hdr.ulSizeDtlHdr) + hdr.ulSizeUserMsg + hdr.ulSizeTagMsg;
}

// The largest record a writer produces or a reader accepts.
inline constexpr uint64_t LOG_RECORD_MAX = 0x7FFFFFFF;

#endif  // ZEB_AUDITFILE_AUDIT_RECORD_H_
