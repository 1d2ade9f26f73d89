// The directory client: connection and reload, master server, flow names,
// entry names, error callback and snapshot.
#include "elements/zeb_init.h"

#include <string.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "elements/password_scramble.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_text.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "platform/settings/settings.h"
#include "platform/wyd/wyd_dir.h"

// Connects to the platform directory and keeps cached copies of its contents current. The
// constructor builds empty caches and the locks, then runs LdapConnect, which makes the interface
// once and compares modification counts; a changed count runs the load steps under "Directory".
// Toolkit failures reach a static callback, which leaves their text in a thread-local string for
// the report that follows on the same thread. Entry names share one buffer, so "Directory" must be
// held from Prefix until the search has returned.
ZEB_TRACE_UNIT("ZEB.elements.directory")

ZebInit* pGlobalEntry = nullptr;

namespace {

constexpr int kDefaultLdapPort = 389;

// The failure text of the last failed toolkit call on this thread.
thread_local std::string lastFailureText;

const char* GetFlowNameKey(const void* item) { return static_cast<const char*>(item); }
void FreeFlowNameItem(void* item) { delete[] static_cast<char*>(item); }

// The first value of attr, or null.
const char* First(wydFreeForm* entry, const char* attr) {
  char** values = entry->getAttrValue(attr);
  return values != nullptr ? values[0] : nullptr;
}

// Copies text into a field of size bytes; false (field untouched) when it
// does not fit.
bool CopyField(char* field, size_t size, const char* text) {
  // The terminator needs a byte too: a 64-byte field takes 63 characters, and a text of 64 is
  // refused rather than cut.
  const size_t length = strlen(text);
  if (length >= size) return false;
  memcpy(field, text, length + 1);
  return true;
}

ZebDirectoryClock directoryClock = GetTime;

// Before the agent's first read of a directory server, which its start
// waits for: the user learns at once what the start waits for, and how
// long at most.
void TellDirectoryWait() {
  const char* url = SettingText("WYDDIRURL");
  if (url == nullptr || strncasecmp(url, "ldap", 4) != 0) return;
  const std::string text = std::string("Waiting for the directory at ") + url +
                           " (WYDDIRURL): the agent takes commands once it has read it, or has waited "
                           "WYDDIRTIMEOUT (" + std::to_string(SettingNumber("WYDDIRTIMEOUT")) +
                           " s) for an answer that does not come";
  zebLogAndTell(0, text.c_str(), "zebapdir");
}

}  // namespace

void SetDirectoryClock(ZebDirectoryClock clock) { directoryClock = clock != nullptr ? clock : GetTime; }

void DirectoryNow(WYDTIMESTAMP* now) { directoryClock(now); }

ZebInit::ZebInit(const char* host, std::atomic<uint32_t>* checkTimeSetting,
                 std::atomic<uint32_t>* ctimeSetting, std::atomic<uint32_t>* csizeSetting,
                 std::atomic<int>* persistSetting, std::atomic<uint32_t>* maxapplSetting,
                 std::atomic<uint32_t>* transferszSetting)
    : checkTime(checkTimeSetting),
      ctime(ctimeSetting),
      csize(csizeSetting),
      persist(persistSetting),
      maxappl(maxapplSetting),
      transfersz(transferszSetting) {
  flowNames = zAVLAllocTree(GetFlowNameKey);
  nodeLocations = zAVLAllocTree(GetNodeLocationKey);
  locations = zAVLAllocTree(GetLocationKey);
  // The locks must be ready before LdapConnect at the end, which takes "Directory" and, through
  // GetBFNames, "FlowName".
  directoryLock.Init("Directory");
  flowNameLock.Init("FlowName");
  locationLock.Init("Location");
  snprintf(hostName, sizeof hostName, "%s", host != nullptr ? host : "");
  pGlobalEntry = this;
  TellDirectoryWait();
  LdapConnect();
}

ZebInit::~ZebInit() {
  if (pGlobalEntry == this) pGlobalEntry = nullptr;
  ForgetPassword();
  if (flowNames != nullptr) zAVLFreeTree(flowNames, FreeFlowNameItem);
  if (nodeLocations != nullptr) zAVLFreeTree(nodeLocations, FreeNodeLocationItem);
  if (locations != nullptr) zAVLFreeTree(locations, FreeLocationItem);
  wydDirInterface::deleteInterface(directory);
}

// explicit_bzero is not optimized away, as a memset of a buffer that is not read again could be;
// the whole array is cleared, not just the text.
void ZebInit::ForgetPassword() { explicit_bzero(bindPassword, sizeof bindPassword); }

void ZebInit::ReportUnreachable(ZebSourcePlace where, const char* what) {
  // ExceptionHandler set this text on the same thread, and LdapConnect cleared it before the call,
  // so an older failure cannot appear as the reason.
  const std::string reason = lastFailureText.empty() ? "no reason given" : lastFailureText;
  std::string detail = std::string("ZEBRC_FAILED_LDAPCONNECT the directory ") + what + ": " + reason;
  zebError(nullptr, 10000 + ZEBRC_FAILED_LDAPCONNECT, 100, exception.retCode, 0,
           ZEB_SEVERITY_ERROR, where.line, "ZebInit::LdapConnect", ZEB_VERSION, where.file,
           detail.c_str());
  // The user who started the agent learns it too, once until the directory
  // is read again, with what to do.
  if (unreachableTold) return;
  // The flag limits just the user's message: three failed checks in a row give three zebError
  // reports and one message.
  unreachableTold = true;
  const char* url = SettingText("WYDDIRURL");
  std::string text = std::string("The directory ") + what + " (WYDDIRURL=" +
                     (url != nullptr ? url : "") + "): " + reason +
                     ": the agent shows no element until it reads the directory, which it tries "
                     "again at each directory check (every ZEBAPACT seconds); check that "
                     "WYDDIRURL names the platform directory: FILE:///path of an LDIF file that "
                     "this user may read, or ldap://host:port of a server that answers";
  zebLogAndTell(1, text.c_str(), "zebapdir");
}

void ZebInit::LdapConnect() {
  ZEB_ENTRY("ZebInit::LdapConnect");
  directoryLock.Lock();
  if (directory == nullptr) {
    ctl = WYDYDTL{};
    exception = WYDEXCEPTION{ExceptionHandler, 0, 0};
    ctl.exception = &exception;
    lastFailureText.clear();
    directory = wydDirInterface::makeInterface(&ctl, 0, nullptr);
    if (directory != nullptr) {
      ZEB_FLOW("LDAP connection up to server %s\n", directory->getServer());
    } else {
      ZEB_FLOW("wydDirInterface::makeInterface failed");
      ReportUnreachable(ZEB_HERE, "cannot be reached");
    }
  }
  if (directory != nullptr) {
    // A failure of getModCount shows in retCode and not in the count, so the code of an earlier
    // call has to be cleared first.
    exception.retCode = 0;
    lastFailureText.clear();
    const uint32_t count = directory->getModCount(&ctl);
    if (exception.retCode != 0) {
      ReportUnreachable(ZEB_HERE, "cannot be read");
    } else {
      unreachableTold = false;
    }
    // After a failed read the count is not used. lastModCount starts at 0xFFFFFFFF, so a first
    // count of 7 loads; the next check that reads 7 again does nothing.
    if (exception.retCode == 0 && count != lastModCount) {
      // Stored before the steps run: startup releases "Directory" for a while, and another thread
      // that enters then sees an equal count and does not start a second load.
      lastModCount = count;
      GetMasterHost();
      GetBFNames();
      GetAllNodes();
      GetHttpConfig();
      startup();
    }
  }
  directoryLock.Unlock();
}

// Tells whether the interface was made, not whether the last read worked: LdapConnect keeps the
// interface when getModCount fails.
uint32_t ZebInit::IsLdapConnect() {
  directoryLock.Lock();
  const uint32_t connected = directory != nullptr ? 1 : 0;
  directoryLock.Unlock();
  return connected;
}

// Uses the first entry whose replicatype is master or standalone and ignores the rest. Each path
// returns 1, so success shows in masterKnown and not in the result. The caller holds "Directory".
uint32_t ZebInit::GetMasterHost() {
  ZEB_ENTRY("ZebInit::GetMasterHost");
  const int count = directory->getEntriesFromBase(&ctl, Prefix("", "dc=Access"), 1, "cn=*");
  if (count < 0) {
    ZEB_ERROR("ZebInit::GetMasterHost", ZEBRC_FAILED_LDAPGET, 0, ZEB_SEVERITY_ERROR);
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    wydFreeForm* entry = directory->getEntry(&ctl, i);
    const char* type = entry != nullptr ? First(entry, "replicatype") : nullptr;
    if (type == nullptr || (strcasecmp(type, "master") != 0 && strcasecmp(type, "standalone") != 0))
      continue;
    const char* cn = First(entry, "cn");
    const char* root = First(entry, "veskroot");
    const char* user = First(entry, "veskuserid");
    const char* password = First(entry, "veskpassword");
    if (cn == nullptr || root == nullptr || user == nullptr || password == nullptr) return 1;
    // "dirhost:1389" gives host dirhost and port 1389; "dirhost" alone gives the default port 389.
    const char* colon = strchr(cn, ':');
    const std::string host(cn, colon != nullptr ? static_cast<size_t>(colon - cn) : strlen(cn));
    const int port = colon != nullptr ? atoi(colon + 1) : kDefaultLdapPort;
    char url[ZEB_DIR_TEXT_SIZE];
    const int urlLength = snprintf(url, sizeof url, "ldap://%s:%d", host.c_str(), port);
    const std::string userDn = std::string("cn=") + wydDirEscape(user);
    // The lengths are tested before a field changes, so a rejected entry leaves the earlier
    // master's URL, identity and password together. snprintf returns the length it wanted to
    // write, so a result of 255 or more means a cut URL.
    if (urlLength < 0 || static_cast<size_t>(urlLength) >= sizeof url ||
        strlen(root) >= sizeof rootSuffix || userDn.size() >= sizeof bindUser ||
        strlen(password) >= sizeof bindPassword) {
      ZEB_FLOW("Master entry %s holds a value too long to keep", cn);
      return 1;
    }
    // Wiping first matters when the new password is shorter: the copy would end at its terminator
    // and leave the tail of the old one behind it.
    ForgetPassword();
    CopyField(rootSuffix, sizeof rootSuffix, root);
    CopyField(bindUser, sizeof bindUser, userDn.c_str());
    CopyField(bindPassword, sizeof bindPassword, password);
    _decipher(bindPassword, ScrambleShift());
    CopyField(masterUrl, sizeof masterUrl, url);
    masterKnown = 1;
    ZEB_FLOW("Master = %s", masterUrl);
    ZEB_FLOW("Root = %s", rootSuffix);
    return 1;
  }
  return 1;
}

// Rebuilds the tree from nothing under "FlowName", so VisitFlowNames sees the old names or the
// finished new set, never a partly filled tree.
uint32_t ZebInit::GetBFNames() {
  ZEB_ENTRY("ZebInit::GetBFNames");
  flowNameLock.Lock();
  if (flowNames != nullptr) zAVLFreeTree(flowNames, FreeFlowNameItem);
  flowNames = zAVLAllocTree(GetFlowNameKey);
  struct Source {
    const char* container;
    const char* missing;
  };
  static constexpr Source kSources[] = {{"dc=BusinessFlow", "No flow name records found"},
                                        {"dc=BusinessService", "No business service records found"}};
  // Both containers feed the same tree, so a name found in both appears once. A failed search
  // gives a negative count, for which the inner loop does not run, and the other container is
  // still read.
  for (const Source& source : kSources) {
    const int count = directory->getEntriesFromBase(&ctl, Prefix("", source.container), 1, "cn=*");
    if (count < 0) ZEB_FLOW("%s", source.missing);
    for (int i = 0; flowNames != nullptr && i < count; ++i) {
      wydFreeForm* entry = directory->getEntry(&ctl, i);
      const char* cn = entry != nullptr ? First(entry, "cn") : nullptr;
      if (cn == nullptr) continue;
      char* copy = new (std::nothrow) char[strlen(cn) + 1];
      if (copy == nullptr) {
        ZEB_FLOW("Failed to allocate flow name for %s", cn);
        continue;
      }
      strcpy(copy, cn);
      // A duplicate or a failed insert leaves the copy with this method, which must free it; after
      // ZAVL_OK FreeFlowNameItem does so with the tree.
      if (zAVLInsert(flowNames, copy) != ZAVL_OK) delete[] copy;
    }
  }
  flowNameLock.Unlock();
  return 1;
}

void ZebInit::ListBFNames(zeb_info_agent* agent, zeb_info_data_t* row) {
  VisitFlowNames([&](const char* name) {
    CopyAndPad(row->response, name, sizeof row->response, sizeof row->response);
    agent->AddData(row, 1);
  });
}

unsigned long ZebInit::ExceptionHandler(unsigned long retcode, unsigned long opType,
                                        unsigned long reason, unsigned long, unsigned long,
                                        unsigned long line, const char* function,
                                        const char* version, const char* file,
                                        const char* errorText) {
  lastFailureText = errorText != nullptr ? errorText : "";
  ZEB_FLOW("Retcode=%d, OpType=%d, Reason=%d\n", static_cast<int>(retcode),
           static_cast<int>(opType), static_cast<int>(reason));
  ZEB_FLOW("Function=%s, Line=%d\n", function != nullptr ? function : "",
           static_cast<int>(line));
  ZEB_FLOW("Version=%s, File=%s\n", version != nullptr ? version : "", file != nullptr ? file : "");
  ZEB_FLOW("ErrString=%s\n", errorText != nullptr ? errorText : "");
  return retcode;
}

char* ZebInit::Prefix(const char* name, const char* suffix) { return Prefix(name, suffix, ""); }

// Name "Pay" with suffix ",dc=BusinessElement" gives "cn=Pay,dc=BusinessElement"; an empty name
// with "dc=Access" gives just "dc=Access". The result points at nameBuffer, so the next call
// overwrites it. Over 255 characters the answer is null and the buffer keeps its former text.
char* ZebInit::Prefix(const char* name, const char* suffix1, const char* suffix2) {
  std::string text;
  if (name != nullptr && *name != '\0') text = "cn=" + wydDirEscape(name);
  text += suffix1;
  text += suffix2;
  if (!CopyField(nameBuffer, sizeof nameBuffer, text.c_str())) {
    ZEB_FLOW("Entry name too long: %.64s...", text.c_str());
    return nullptr;
  }
  return nameBuffer;
}

void ZebInit::Print() {
  ZEB_FLOW("this = %p", static_cast<void*>(this));
  VisitFlowNames([](const char* name) { ZEB_FLOW("BF Name = %s", name); });
  // VisitFlowNames has already released "FlowName", so the two locks are not held together.
  // "Location" stays held over both walks because a tree must not change under a cursor.
  locationLock.Lock();
  zAVLCursor cursor;
  for (void* item = zAVLFirst(&cursor, nodeLocations); item != nullptr; item = zAVLNext(&cursor)) {
    const auto* node = static_cast<const NodeLocation*>(item);
    ZEB_FLOW("Name = %s", node->name);
    ZEB_FLOW("LocationId = %s", node->location);
    ZEB_FLOW("NumTokens = %d", static_cast<int>(node->numTokens));
    for (uint32_t i = 0; i < node->numTokens; ++i)
      ZEB_FLOW("Token[%d] = %s", static_cast<int>(i), node->tokens[i]);
  }
  for (void* item = zAVLFirst(&cursor, locations); item != nullptr; item = zAVLNext(&cursor)) {
    const auto* location = static_cast<const Location*>(item);
    ZEB_FLOW("Name = %s", location->name);
    ZEB_FLOW("LocationData = %s", location->locationData);
    ZEB_FLOW("NickName = %s", location->nickname);
  }
  locationLock.Unlock();
}
