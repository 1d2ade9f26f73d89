// The command base: the command's text and the checks of each record a
// command reads.
#include "utility/zebu_command.h"

#include <string.h>

#include "auditlog/zebu_bytes.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_queue_unit.h"

// Provides what the audit-log commands share. startCommand prints the preamble, then empties and
// rebuilds the filter, which belongs to CLogUnit and not to the command. browseSource and
// listRecord work on the source log, so m_pSrcLog must be set before they are called.
// validateLogRecord checks a record block by block and stops at the first fault.
CSingleCommand::CSingleCommand() = default;
CSingleCommand::~CSingleCommand() = default;

void CSingleCommand::setCommand(int token, const char* text) {
  m_ulToken = static_cast<uint32_t>(token);
  m_rsCommand = text;
  m_rsCommand.strip(RWCString::stripBoth, ' ');
}

void CSingleCommand::appendCommandText(const char* text) {
  m_rsCommand += ' ';
  m_rsCommand += text;
}

void CSingleCommand::printPreamble() {
  static constexpr char kStars[] =
      "*******************************************************************************";
  // The heading is data and may hold percent signs, so it is printed through "%s" and not as a
  // format.
  if (m_rsHeading.length() != 0) printf("%s", m_rsHeading.data());
  printf("\n%s\nOutput of command:\n", kStars);
  justify(stdout, 79, 3, "%s\n", m_rsCommand.data());
  printf("%s\n", kStars);
  fflush(stdout);
  displayMsg(1013, m_rsCommand);
}

bool zebuEndOfLog(const CLog& log) { return log.atEnd(); }

unsigned long CSingleCommand::startCommand() {
  printPreamble();
  CFilter& filter = *CLogUnit::m_poFilter;
  // The filter is shared through a static member, so without the reset the conditions of an
  // earlier command would still apply.
  filter.Reset();
  return processWhereClause(filter, m_rsWhere);
}

void CSingleCommand::browseSource() {
  if (m_pSrcLog->medium() == ZEBU_MEDIUM_QUEUE)
    m_pSrcLog->getLogUnit()->m_iAccess = ZEBU_QACCESS_BROWSE | ZEBU_QACCESS_SHARED;
}

unsigned long CSingleCommand::listRecord(const unsigned char* record) {
  const CLogUnit* unit = m_pSrcLog->getLogUnit();
  return printLogRecord(stdout, record, unit->m_oLsn, m_pSrcLog->getRba(), m_pSrcLog->getLun());
}

namespace {

constexpr uint32_t kMaxAction = 3;
constexpr uint32_t kMaxElementType = 5;
constexpr uint32_t kMaxDataLength = 0x7FFFFFFF;
constexpr uint32_t kMaxTagLength = 0xFFFF;
constexpr uint32_t kMaxRouteType = 5;

// Shows the message of a failed check; the record is refused.
unsigned long Refuse(int message) {
  // Returns 0 so that a check can show its message and refuse the record in one statement.
  displayMsg(message);
  return 0;
}

}  // namespace

unsigned long CSingleCommand::validateLogRecord(const unsigned char* record) const {
  LOGHDR hdr;
  // Copied rather than cast, since the record bytes need not be aligned for the structure; the
  // blocks below are copied for the same reason.
  memcpy(&hdr, record, sizeof hdr);
  if (hdr.action > kMaxAction) return Refuse(2022);
  if (hdr.elementType > kMaxElementType) return Refuse(2019);
  const bool put = hdr.type == LOG_TYPE_PUT;
  if (!put && hdr.type != LOG_TYPE_GET) return 0;
  const size_t base = put ? LOG_PUT_DTL_SIZE : LOG_GET_DTL_SIZE;
  // Comes before the detail is read: the offsets below lie in the fixed part, whose size differs
  // for put and get.
  if (hdr.ulSizeDtlHdr < base) return 0;
  const unsigned char* detail = record + sizeof(LOGHDR);

  WYDAPPDEF_2 appDef;
  memcpy(&appDef, detail + LOG_DTL_APPDEF, sizeof appDef);
  if (appDef.eyeCatcher != WYD_EYE_APPDEF || appDef.version > 2) return Refuse(2038);
  if (put && hdr.elementType == LOG_ELEMENT_CLIENT) {
    WYDSERVICE_1 service;
    memcpy(&service, detail + LOG_DTL_SERVICE, sizeof service);
    if (service.eyeCatcher != WYD_EYE_SERVICE || service.version > 1) return Refuse(2040);
  }

  WYDMSG_3 msg;
  memcpy(&msg, detail + LOG_DTL_MSG, sizeof msg);
  if (msg.eyeCatcher != WYD_EYE_MSG || msg.version > 3) return Refuse(2039);
  if (msg.persistence > 1 && msg.persistence != WYD_PERSISTENCE_DEFAULT) return Refuse(2020);
  if (msg.format > 8 && msg.format != 0x10000 && msg.format != 0xFFFFFFFF && msg.format != 0xFFFFFFFE)
    return Refuse(2021);
  if (msg.dataLength > kMaxDataLength || msg.tagLength > kMaxTagLength) return Refuse(2024);

  WYDSYNC sync;
  memcpy(&sync, detail + LOG_DTL_SYNC, sizeof sync);
  if (sync.eyeCatcher != WYD_EYE_SYNC || sync.version > 1 ||
      (sync.type > 2 && sync.type != WYD_SYNC_DEFAULT))
    return Refuse(2018);

  if (hdr.ulSizeDtlHdr > base) {
    const unsigned char* workflow = detail + base;
    const size_t available = hdr.ulSizeDtlHdr - base;
    // The version and route count lie in the head, so its size is checked before they are loaded.
    if (available < LOG_WORKFLOW_HEAD) return Refuse(2037);
    uint32_t version = LoadWord(workflow + offsetof(WYDWFLOW_5, SCV));
    uint32_t routes = LoadWord(workflow + offsetof(WYDWFLOW_5, SCN));
    // The length for the stated number of routes must fit in what is left of the detail. This
    // bounds the loop below, which would otherwise read past the record on a large count.
    if (version > LOG_WORKFLOW_VERSION || logWorkflowLength(LOG_WORKFLOW_VERSION, routes) > available)
      return Refuse(2037);
    for (uint32_t i = 0; i < routes; ++i) {
      uint32_t type = LoadWord(workflow + LOG_WORKFLOW_HEAD + size_t{i} * LOG_WORKFLOW_ROUTE);
      if (type < 1 || type > kMaxRouteType) return Refuse(2037);
    }
  }
  return 1;
}
