// REPLAY: the command's reading loop and the endpoints that put the
// messages again.
#include "utility/zebu_replay.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include "auditlog/zebu_emq.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_messages.h"
#include "auditlog/zebu_names.h"
#include "auditlog/zebu_queue_unit.h"
#include "platform/wyd/wyd_records.h"
#include "utility/zebu_stop.h"

namespace {

// The option bits below are applied in Send: one bit is cleared, then the four routing bits are
// cleared and set anew, and a live source adds its own bits.
constexpr uint32_t kPutOptionCleared = 0x40000000;
constexpr uint32_t kPutOptionRouting = 0xF0;
constexpr uint32_t kPutOptionKnown = 0x50;    // to a theme or a destination seen before
constexpr uint32_t kPutOptionNew = 0x60;      // to a new destination
constexpr uint32_t kPutOptionLive = 0x60000;  // what the live source adds

// Put failures that rule out the destination, not the replay.
constexpr uint32_t kDestinationReasons[] = {3, 4, 9, 28, 47, 60, 66};
// Put failures that end the replay.
constexpr uint32_t kFatalReasons[] = {2, 42};

// The array is taken by reference so that N is deduced; a reason can be added to either list
// without a separate count to keep in step.
template <size_t N>
bool Among(uint32_t value, const uint32_t (&list)[N]) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// The structure is zeroed first, and snprintf cuts a name that is too long and still ends it with
// a null.
WYDAPPDEF_2 AppDefNamed(const char* name) {
  WYDAPPDEF_2 appDef{};
  appDef.eyeCatcher = WYD_EYE_APPDEF;
  appDef.version = 2;
  snprintf(appDef.name, sizeof appDef.name, "%s", name);
  return appDef;
}

std::string Decimal(uint32_t value) { return std::to_string(value); }

// A name field of WYD_NAME_SIZE bytes, terminated or not.
std::string FieldText(const char* field) { return std::string(field, strnlen(field, WYD_NAME_SIZE)); }

}  // namespace

// ----- the endpoint -----

CReplayApp::CReplayApp(const WYDAPPDEF_2& appDef, uint32_t elementType)
    : m_oAppDef(appDef), m_ulElementType(elementType) {
  // Registration happens in the constructor, which cannot return a result. On failure m_ulState
  // stays 0, so registered() is false, and the handle is set to 0 so that neither Close nor the
  // destructor terminates it.
  const bool client = elementType == LOG_ELEMENT_CLIENT;
  const int ok = client ? wydClientInitialize(&m_oAppDef, &m_hHandle) : wydServerInitialize(&m_oAppDef, &m_hHandle);
  const std::string shown = FieldText(m_oAppDef.name);
  if (ok) {
    displayMsg(1004, elementName(), shown.c_str());
    m_ulState = 1;
    return;
  }
  char error[ZEBU_ERROR_TEXT_SIZE];
  displayMsg(2015, client ? "REPLAY: Initialize Client" : "REPLAY: Initialize Server", zebuFormatError(error, nullptr),
             client ? "wydClientInitialize" : "wydServerInitialize", shown.c_str());
  m_hHandle = 0;
}

CReplayApp::~CReplayApp() {
  if (m_hHandle != 0) wydTerminate(&m_hHandle);
}

const char* CReplayApp::elementName() const {
  const char* text = aszElTypes[m_ulElementType];
  return text != nullptr ? text : "";
}

bool CReplayApp::isApplication(const char* name) const {
  // The whole fixed-size field is compared, so bytes after a terminator count too, and name must
  // point to WYD_NAME_SIZE readable bytes.
  return memcmp(m_oAppDef.name, name, WYD_NAME_SIZE) == 0;
}

void CReplayApp::setLiveRequest(const WYDMSG_3& descriptor, const WYDMSGINFO_2& information) {
  // Both structures are copied because liveTheme uses them later, when the first server record
  // reaches theme().
  m_oLiveDescriptor = descriptor;
  m_oLiveInformation = information;
  m_bLive = true;
}

uint32_t CReplayApp::getCountSelected() const {
  if (m_destinations.empty()) return m_ulSelected;
  uint32_t sum = 0;
  for (const Destination& destination : m_destinations) sum += destination.selected;
  return sum;
}

// The handle becomes 0 whether or not the toolkit call succeeds, so the later Close and the
// destructor do not end the registration a second time. Callers in Send and its helpers then
// return false, which ends the replay.
void CReplayApp::terminate(const char* functionText, const char* who) {
  char error[ZEBU_ERROR_TEXT_SIZE];
  if (wydTerminate(&m_hHandle))
    displayMsg(1008, elementName(), who);
  else
    displayMsg(2015, "REPLAY: Terminate", zebuFormatError(error, nullptr), functionText, who);
  m_hHandle = 0;
}

void CReplayApp::reportCount(const char* who, uint32_t count) const {
  printf("\nREPLAY message count(%s): %u\n", who, count);
}

// The record's message data and tag into the endpoint's buffers, as the
// record's descriptor describes them. A descriptor that claims more than
// the record holds skips the record (message 2024).
bool CReplayApp::copyData(const unsigned char* record, const LOGHDR& hdr, bool* skip) {
  // The descriptor is copied out of the record, so nothing here depends on how the record's bytes
  // are aligned.
  WYDMSG_3 msg;
  memcpy(&msg, record + sizeof(LOGHDR) + LOG_DTL_MSG, sizeof msg);
  // Each length is checked against the size its own area has in the record before any byte is
  // copied. Setting skip and returning true passes over this one record, while false would end the
  // whole replay.
  if (msg.dataLength > hdr.ulSizeUserMsg || msg.tagLength > hdr.ulSizeTagMsg) {
    displayMsg(2024);
    *skip = true;
    return true;
  }
  const unsigned char* data = record + sizeof(LOGHDR) + hdr.ulSizeDtlHdr;
  const std::string shown = FieldText(name());
  try {
    m_data.assign(data, data + msg.dataLength);
  } catch (const std::bad_alloc&) {
    displayMsg(2014, "REPLAY(Msg buffer)", strerror(ENOMEM));
    terminate("wydTerminate", shown.c_str());
    return false;
  }
  try {
    // The tag starts after the full user message area, not after the bytes used. With
    // ulSizeUserMsg 100, dataLength 80 and tagLength 16, the data is bytes 0 to 79 and the tag is
    // bytes 100 to 115.
    m_tag.assign(data + hdr.ulSizeUserMsg, data + hdr.ulSizeUserMsg + msg.tagLength);
  } catch (const std::bad_alloc&) {
    displayMsg(2014, "REPLAY(Tag buffer)", strerror(ENOMEM));
    terminate("wydTerminate", shown.c_str());
    return false;
  }
  return true;
}

// The theme a server's response goes to: built from the record's theme id
// and workflow copy (again whenever the theme id changes), or for a live
// source from the request the endpoint was made for.
bool CReplayApp::theme(CReplayCommand* command, const unsigned char* record, const LOGPUTDTL& detail,
                       bool* skip) {
  // A live source has one theme for the endpoint: it is built for the first server record and
  // reused while m_ulTheme is not 0.
  if (m_bLive) return m_ulTheme != 0 || liveTheme(command);
  const unsigned char* themeId = reinterpret_cast<const unsigned char*>(&detail) + LOG_DTL_THEMEID;
  // The stored id is compared only while a theme is held. For a different id the old handle is
  // closed and zeroed first, so a failure or skip further down leaves no stale theme behind.
  if (m_ulTheme != 0 && memcmp(m_themeId, themeId, sizeof m_themeId) == 0) return true;
  if (m_ulTheme != 0) wydCloseHandle(m_hHandle, &m_ulTheme);
  m_ulTheme = 0;
  const std::string shown = FieldText(name());
  char error[ZEBU_ERROR_TEXT_SIZE];
  uint32_t local = 0;
  WYDTHEMEDESC fromId = {0, WYD_THEME_ID_SIZE, themeId};
  // The theme is built in two steps: a local one from the id, which then serves as the base for
  // the one built from the workflow copy. The local handle is closed on each path that follows.
  if (!wydBuildTheme(m_hHandle, 0, WYD_THEME_FROM_ID, &fromId, &local)) {
    displayMsg(2015, "REPLAY: BuildTheme", zebuFormatError(error, nullptr), "", shown.c_str());
    terminate("", shown.c_str());
    return false;
  }
  LOGHDR hdr;
  memcpy(&hdr, record, sizeof hdr);
  // This test also protects the subtraction below, which is unsigned and would wrap to a huge
  // length if the detail were shorter than LOG_PUT_DTL_SIZE.
  if (hdr.ulSizeDtlHdr <= LOG_PUT_DTL_SIZE) {  // no workflow copy: nothing to answer
    wydCloseHandle(m_hHandle, &local);
    *skip = true;
    return true;
  }
  WYDTHEMEDESC fromWorkflow = {0, hdr.ulSizeDtlHdr - static_cast<uint32_t>(LOG_PUT_DTL_SIZE),
                               record + LOG_PUT_WORKFLOW};
  const int built = wydBuildTheme(m_hHandle, local, WYD_THEME_FROM_WORKFLOW, &fromWorkflow, &m_ulTheme);
  // The error text is taken before the handle is closed, since another toolkit call could replace
  // the last error.
  if (!built) zebuFormatError(error, nullptr);
  wydCloseHandle(m_hHandle, &local);
  if (!built) {
    m_ulTheme = 0;
    displayMsg(2015, "REPLAY: BuildTheme", error, "", shown.c_str());
    terminate("", shown.c_str());
    return false;
  }
  // The id is remembered only after both builds succeeded, so it describes the theme now held in
  // m_ulTheme.
  memcpy(m_themeId, themeId, sizeof m_themeId);
  return true;
}

// Gets the theme by registering briefly as a server under the live log's name and having the
// toolkit interpret the saved request, with null buffers. That temporary registration ends on both
// outcomes; on failure the endpoint's own registration is ended as well.
bool CReplayApp::liveTheme(CReplayCommand* command) {
  const char* liveName = command->m_pSrcLog->name();
  WYDAPPDEF_2 appDef = AppDefNamed(liveName);
  char error[ZEBU_ERROR_TEXT_SIZE];
  uint32_t server = 0;
  if (!wydServerInitialize(&appDef, &server)) {
    displayMsg(2015, "REPLAY: Initialize Server", zebuFormatError(error, nullptr), "EmQ", liveName);
    terminate("EmQ", liveName);
    return false;
  }
  WYDMESSAGE message{m_oLiveDescriptor, nullptr, nullptr};
  WYDMESSAGEINFO information{m_oLiveInformation, nullptr, nullptr, nullptr};
  const int interpreted = wydInterpretMessage(server, 1, &message, &information);
  if (!interpreted) zebuFormatError(error, nullptr);
  wydTerminate(&server);
  if (!interpreted) {
    displayMsg(2015, "REPLAY: parse", error, "EmQ", liveName);
    terminate("EmQ", liveName);
    return false;
  }
  m_ulTheme = information.info.theme;
  return true;
}

bool CReplayApp::Send(CReplayCommand* command, const unsigned char* record, LOGPUTDTL* detail) {
  LOGHDR hdr;
  memcpy(&hdr, record, sizeof hdr);
  // The element type follows the current record, so the client and server branches below, and the
  // name shown in messages, depend on the latest record and not on the one that created the
  // endpoint.
  m_ulElementType = hdr.elementType;
  memcpy(detail, record + sizeof(LOGHDR), sizeof *detail);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(detail);
  WYDSERVICE_1 service;
  memcpy(&service, bytes + LOG_DTL_SERVICE, sizeof service);
  const std::string shown = FieldText(name());

  if (command->m_szServiceName[0] != '\0') {
    service = WYDSERVICE_1{};
    service.eyeCatcher = WYD_EYE_SERVICE;
    service.version = 1;
    memcpy(service.name, command->m_szServiceName, strlen(command->m_szServiceName));
    // The replacement service is written back into the caller's detail because Close reads the
    // service name from there for its messages.
    memcpy(bytes + LOG_DTL_SERVICE, &service, sizeof service);
  } else if (m_ulElementType == LOG_ELEMENT_CLIENT &&
             (service.eyeCatcher != WYD_EYE_SERVICE || service.name[0] == '\0')) {
    printf("\nREPLAY(%s): No ServiceName for this Client record, ignoring ...\n", shown.c_str());
    return true;
  }

  bool skip = false;
  if (!copyData(record, hdr, &skip)) return false;
  if (skip) return true;
  WYDMESSAGE message{};
  memcpy(&message.msg, bytes + LOG_DTL_MSG, sizeof message.msg);
  // The recorded buffer fields are reset to match the copies in m_data and m_tag, whose lengths
  // copyData has already checked.
  message.msg.data.word0 = 0;
  message.msg.data.length = message.msg.dataLength;
  message.msg.tag.word0 = 0;
  message.msg.tag.length = message.msg.tagLength;
  message.data = m_data.data();
  message.tag = m_tag.data();

  WYDPUTOPTS_3 options;
  memcpy(&options, bytes + LOG_DTL_OPTS, sizeof options);
  options.options &= ~kPutOptionCleared;

  if (m_ulElementType == LOG_ELEMENT_SERVER) {
    // Only server records need a theme built here. For client records m_ulTheme is handed to
    // wydPutRequest by address.
    if (!theme(command, record, *detail, &skip)) return false;
    if (skip) return true;
  }
  char themeText[16];
  snprintf(themeText, sizeof themeText, "%X", m_ulTheme);

  // The destination: the service, or the conversation's theme.
  Destination key;
  // Key lengths are compared before key bytes, so a 4-byte theme never matches a service name that
  // happens to begin with the same bytes.
  if (service.name[0] != '\0') {
    memcpy(key.key, service.name, WYD_NAME_SIZE);
    key.keyLength = WYD_NAME_SIZE;
  } else {
    memcpy(key.key, &m_ulTheme, sizeof m_ulTheme);
    key.keyLength = sizeof m_ulTheme;
  }
  auto found = std::find_if(m_destinations.begin(), m_destinations.end(), [&](const Destination& d) {
    return d.keyLength == key.keyLength && memcmp(d.key, key.key, key.keyLength) == 0;
  });
  const bool known = found != m_destinations.end();
  // A destination ruled out by an earlier failure drops its later records without counting them,
  // and the replay goes on.
  if (known && !found->enabled) return true;
  if (known) {
    ++found->selected;
  } else {
    try {
      key.selected = 1;
      m_destinations.push_back(key);
    } catch (const std::bad_alloc&) {
      displayMsg(2014, "REPLAY(DestNode)", strerror(ENOMEM));
      terminate("", shown.c_str());
      return false;
    }
    // push_back may move the vector's storage, so the iterator is taken again. known keeps its
    // earlier value, which still marks this destination as new for the routing bits.
    found = m_destinations.end() - 1;
  }

  // Old routing bits must go first, or they would mix with the new ones. Options 0xE5 become 0x05,
  // then 0x55 for a known destination or 0x65 for a new one; a live source makes the former
  // 0x60055.
  options.options &= ~kPutOptionRouting;
  options.options |= m_ulTheme != 0 || known ? kPutOptionKnown : kPutOptionNew;
  if (m_bLive) options.options |= kPutOptionLive;
  // Counted before the put and taken back below when a failure lets the replay go on.
  ++m_ulAttempted;

  // Every put is made outside a unit of work: nothing would commit one.
  WYDSYNC sync;
  memcpy(&sync, bytes + LOG_DTL_SYNC, sizeof sync);
  sync.type = 0;

  const bool client = m_ulElementType == LOG_ELEMENT_CLIENT;
  const int put = client ? wydPutRequest(m_hHandle, &service, &message, &options, &sync, &m_ulTheme)
                         : wydPutResponse(m_hHandle, &message, &options, &sync, found->key);
  if (put) {
    ++m_ulReplayed;
    ++found->replayed;
    const uint32_t level = command->reportLevel();
    if (level == REPORT_DETAIL || level == REPORT_SUMMARY) command->listRecord(record);
    return true;
  }

  // The error is saved at once, so that the message text and the decision below rest on the same
  // failure.
  WYDERROR failure;
  wydGetLastError(&failure);
  char error[ZEBU_ERROR_TEXT_SIZE];
  const std::string target = client                                  ? FieldText(service.name)
                             : command->m_szServiceName[0] != '\0' ? std::string(command->m_szServiceName)
                                                                    : std::string(themeText);
  displayMsg(2032, "REPLAY: Put", zebuFormatError(error, &failure), client ? "wydPutRequest" : "wydPutResponse",
             shown.c_str(), target.c_str());
  // When the toolkit reports WYD_RC_SECONDARY, the reason to judge by is in the secondary field.
  const uint32_t reason = failure.reason == WYD_RC_SECONDARY ? failure.secondaryReason : failure.reason;
  if (Among(reason, kFatalReasons)) {
    terminate("wydTerminate", shown.c_str());
    if (command->reportLevel() == REPORT_COUNT) reportCount(shown.c_str(), m_ulReplayed);
    return false;
  }
  // A reason in neither list leaves the destination enabled, so its next record is tried again.
  // Reason 28 rules out the destination, 42 has already ended the replay above, and 5 would only
  // lose this record.
  if (Among(reason, kDestinationReasons)) found->enabled = false;
  --m_ulAttempted;
  return true;
}

void CReplayApp::Close(CReplayCommand* command, const LOGPUTDTL* detail) {
  m_data.clear();
  m_tag.clear();
  const std::string shown = name()[0] != '\0' ? FieldText(name()) : std::string("(unknown)");
  // detail is null when no record was handed to Send, and then no counts per destination are
  // shown.
  if (detail != nullptr) {
    WYDSERVICE_1 service;
    memcpy(&service, reinterpret_cast<const unsigned char*>(detail) + LOG_DTL_SERVICE, sizeof service);
    const std::string serviceShown = service.name[0] != '\0' ? FieldText(service.name) : "(unknown)";
    for (const Destination& destination : m_destinations) {
      // A service is shown by its name, a conversation by its theme handle.
      std::string to;
      // The key length tells the two kinds apart. A theme handle 0x1A2B is shown as 1A2B.
      if (destination.keyLength == WYD_NAME_SIZE) {
        to = FieldText(reinterpret_cast<const char*>(destination.key));
      } else {
        uint32_t handle;
        memcpy(&handle, destination.key, sizeof handle);
        char hex[16];
        snprintf(hex, sizeof hex, "%X", handle);
        to = hex;
      }
      displayMsg(1006, Decimal(destination.replayed).c_str(), Decimal(destination.selected).c_str(), elementName(),
                 shown.c_str(), to.c_str());
    }
    // Records reached Send but none added a destination, for example because all were skipped, so
    // a single line stands for the endpoint.
    if (m_destinations.empty())
      displayMsg(1006, Decimal(m_ulReplayed).c_str(), Decimal(m_ulSelected).c_str(), elementName(), shown.c_str(),
                 serviceShown.c_str());
    m_destinations.clear();
  }
  if (command->reportLevel() == REPORT_COUNT) reportCount(shown.c_str(), m_ulAttempted);
  // The handle is already 0 when registration failed or when terminate() ran during Send.
  if (m_hHandle != 0) {
    char error[ZEBU_ERROR_TEXT_SIZE];
    if (wydTerminate(&m_hHandle))
      displayMsg(1008, elementName(), shown.c_str());
    else
      displayMsg(2015, "REPLAY: Terminate", zebuFormatError(error, nullptr), "wydTerminate", shown.c_str());
    m_hHandle = 0;
  }
}

// ----- the command -----

CReplayCommand::CReplayCommand() = default;
CReplayCommand::~CReplayCommand() {
  while (!m_apps.empty()) m_apps.pop_back();
}

void CReplayCommand::setServiceName(const char* name) {
  // The buffer holds WYD_NAME_SIZE characters and a null, so a longer name is cut. Send copies by
  // strlen and relies on that limit.
  snprintf(m_szServiceName, sizeof m_szServiceName, "%s", name);
}

// Whoever may write a file log may make the replay send anything as any
// application: a log folder or file that users other than its owner's own
// (and root) may write is refused.
bool CReplayCommand::sourceIsTrusted() const {
  const CAuditLog* log = dynamic_cast<const CAuditLog*>(m_pSrcLog.get());
  // Only an audit log kept in files is examined; other sources pass this check without a look at
  // the file system.
  if (log == nullptr || m_pSrcLog->medium() != ZEBU_MEDIUM_FILE) return true;
  const std::string folder = log->parentFolder() + m_pSrcLog->name();
  // An entry passes when others have no write permission and its owner is the effective user or
  // root: mode 0755 owned by root passes, mode 0777 does not.
  auto trusted = [](const struct stat& st) {
    return !(st.st_mode & S_IWOTH) && (st.st_uid == geteuid() || st.st_uid == 0);
  };
  struct stat st;
  bool ok = true;
  std::string refused;
  // lstat does not follow links, so a folder that is itself a symbolic link fails the directory
  // test and is refused.
  if (lstat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || !trusted(st)) {
      ok = false;
      refused = folder;
    } else if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = folder + "/" + entry->d_name;
        if (lstat(path.c_str(), &st) == 0 && !trusted(st)) {
          ok = false;
          refused = path;
          break;
        }
      }
      closedir(dir);
    }
  }
  if (!ok) displayMsg(2033, "REPLAY", strerror(EPERM), refused.c_str());
  return ok;
}

// The early way out of the reading loop. It leaves m_ulFinished at 0, so checkDone() tells these
// endings from a loop that ran to its end.
unsigned long CReplayCommand::finish(unsigned long result) {
  m_pSrcLog->Close();
  while (!m_apps.empty()) {
    m_apps.back()->Close(this, sentDetail());
    m_apps.pop_back();
  }
  return result;
}

unsigned long CReplayCommand::perform() {
  if (!startCommand()) return 0;
  CLog& source = *m_pSrcLog;
  browseSource();
  if (!sourceIsTrusted()) return 0;
  // The live unit gets the stop check before the source is opened, so it is in place for the first
  // read.
  if (CLogEmq* live = dynamic_cast<CLogEmq*>(&source)) live->unit()->m_fnStopRequested = stopRequested;
  if (!source.Open()) return 0;

  unsigned long result = 1;
  for (;;) {
    unsigned char* record = source.getNextRecord(1);
    // A null record has three meanings, tested in this order: a stop request, the end of the log,
    // or a failed read, which makes the result 0.
    if (record == nullptr) {
      if (stopRequested()) {
        printf("\nREPLAY acknowledging STOP request.\n");
        return finish(0);
      }
      if (!zebuEndOfLog(source)) result = 0;
      break;
    }
    if (zebuReadFailed(record)) {
      // A failed read leaves the loop by break, not finish, so the total is still reported and
      // m_ulFinished is still set, though the result is 0.
      result = 0;
      break;
    }
    if (stopRequested()) {
      printf("\nREPLAY acknowledging STOP request.\n");
      return finish(0);
    }
    // The record is validated before its header fields are used to choose and locate anything.
    if (!validateLogRecord(record)) {
      displayMsg(2017);
      return finish(0);
    }
    LOGHDR hdr;
    memcpy(&hdr, record, sizeof hdr);
    if (!(hdr.action & LOG_ACTION_REPLAY) || hdr.type != LOG_TYPE_PUT) continue;
    // A service name given on the command applies to client requests only, so server responses are
    // passed over.
    if (m_szServiceName[0] != '\0' && hdr.elementType == LOG_ELEMENT_SERVER) continue;

    WYDAPPDEF_2 appDef;
    memcpy(&appDef, record + sizeof(LOGHDR) + LOG_DTL_APPDEF, sizeof appDef);
    // The newest endpoint is tried first, which finds the match quickly when neighbouring records
    // come from the same application.
    auto app = std::find_if(m_apps.rbegin(), m_apps.rend(),
                            [&](const std::unique_ptr<CReplayApp>& a) { return a->isApplication(appDef.name); });
    CReplayApp* endpoint = app != m_apps.rend() ? app->get() : nullptr;
    if (endpoint == nullptr) {
      // The count starts at -1, so after the first endpoint it is 0, the index of the newest one.
      ++m_lAppCount;
      try {
        m_apps.push_back(std::make_unique<CReplayApp>(appDef, hdr.elementType));
      } catch (const std::bad_alloc&) {
        displayMsg(2014, "REPLAY(CReplayApp creation failure)", strerror(ENOMEM));
        return finish(0);
      }
      endpoint = m_apps.back().get();
      if (endpoint->registered() && source.medium() == ZEBU_MEDIUM_LIVE) {
        const CLogUnitEmq* unit = static_cast<CLogEmq&>(source).unit();
        endpoint->setLiveRequest(unit->m_pMsgDesc->msg, unit->m_pMsgInfo->info);
      }
    }
    // An endpoint that failed to register stays in the list, so later records of that application
    // find it and are skipped without another attempt to register.
    if (endpoint->registered()) {
      // Set before Send, so that the closing code passes the detail to Close even if this very
      // record ends the replay.
      m_bDetailUsed = true;
      if (!endpoint->Send(this, record, &m_oDetail)) return finish(0);
    }
  }

  m_ulFinished = 1;
  source.Close();
  // The total has to be summed before the endpoints are closed, because Close empties their
  // destination lists.
  uint32_t selected = 0;
  for (const auto& app : m_apps) selected += app->getCountSelected();
  displayMsg(1005, std::to_string(selected).c_str());
  while (!m_apps.empty()) {
    m_apps.back()->Close(this, sentDetail());
    m_apps.pop_back();
  }
  return result;
}
