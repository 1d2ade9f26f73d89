// The directory client's element records: startup records, start records,
// cost and availability, and the existence check.
#include <string.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "elements/known_agents.h"
#include "elements/stat_be_list.h"
#include "elements/zeb_init.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"
#include "platform/settings/settings.h"
#include "platform/wyd/wyd_dir.h"

// Supplies the element list with what the directory holds about its elements. A load ends in
// startup, which walks the startup records through locateStartup and registers the elements of
// those that name this host. Later ReadStart and ReadDynamic refresh values that the caller
// stores, together with the modification count and time that decide whether a new read is due. The
// load steps rely on the caller's "Directory" lock, while ReadStart, ReadDynamic and CheckName
// take it themselves.
ZEB_TRACE_UNIT("ZEB.elements.records")

namespace {

// The shared defaults of the start-record cache; never freed.
char kNone[] = "none";
// ReadStartClean recognises both defaults by address, not by text, so a directory value that
// happens to read "none" is still freed as the copy it is.
char kEmpty[] = "";

const char* First(wydFreeForm* entry, const char* attr) {
  char** values = entry->getAttrValue(attr);
  return values != nullptr ? values[0] : nullptr;
}

// ReadRecord stores a wydFreeForm pointer as void*, so the way back must pass through that same
// type; a direct cast to wydServerElement could give a wrong address.
wydServerElement* ServerElement(void* record) {
  return static_cast<wydServerElement*>(static_cast<wydFreeForm*>(record));
}

// A new copy of the first value of attr, or fallback.
char* CopyOr(wydFreeForm* entry, const char* attr, char* fallback) {
  const char* value = First(entry, attr);
  if (value == nullptr) return fallback;
  char* copy = new (std::nothrow) char[strlen(value) + 1];
  if (copy == nullptr) return fallback;
  strcpy(copy, value);
  return copy;
}

void StartDefaults(uint32_t& minInstances, uint32_t& maxInstances, uint32_t& autoStart,
                   const char*& fileInformation, const char*& parameters,
                   const char*& environmentStyle, char*& subsystem, char*& subsystemid) {
  minInstances = 0;
  maxInstances = 0;
  autoStart = 0;
  fileInformation = kEmpty;
  parameters = kEmpty;
  environmentStyle = kEmpty;
  // These two may own memory from CopyOr, so a value already held is kept; overwriting it would
  // lose the copy. The texts above own nothing and are simply replaced.
  if (subsystem == nullptr) subsystem = kNone;
  if (subsystemid == nullptr) subsystemid = kEmpty;
}

// Tells the user who started the agent that no startup record of the
// directory is this host's, which machines the records name, and the
// setting that makes this host one of them.
void TellNoStartupRecord(const char* host, const std::vector<std::string>& machines) {
  const char* setting = SettingText("JOL_HOSTNAME");
  std::string text = std::string("No startup record of the directory matched this host ") + host +
                     " (" +
                     (setting != nullptr && *setting != '\0'
                          ? std::string("JOL_HOSTNAME=") + setting
                          : std::string("the system's host name: JOL_HOSTNAME is not set")) +
                     "): the agent shows only the elements whose processes connect. ";
  if (machines.empty()) {
    text += "No startup record names a machine: give this host's record the attribute machine";
  } else {
    text += "The startup records are for the machines ";
    for (size_t i = 0; i < machines.size(); ++i) text += (i > 0 ? ", " : "") + machines[i];
    text += "; set JOL_HOSTNAME to the one this host is (compared in upper case, up to its first "
            "dot)";
  }
  zebLogAndTell(0, text.c_str(), "zebapdir");
}

}  // namespace

int ZebInit::ReadEntry(const ContainerEntries& loaded, const char* name, unsigned long type,
                       wydFreeForm* entry) {
  if (const wydFreeForm* found = loaded.Find(name)) {
    *entry = *found;
    return 1;
  }
  return directory->get(&ctl, name, type, entry);
}

// names points into startupNames, whose pointers come from startupEntries, so neither may change
// until the walk is over.
int ZebInit::ListStartupRecords(char**& names) {
  names = nullptr;
  startupNames.clear();
  if (!startupEntries.Read(directory, &ctl, "dc=Startup")) return 0;
  for (const wydFreeForm& entry : startupEntries.entries())
    if (char** cn = entry.getAttrValue("cn")) startupNames.push_back(cn[0]);
  // Counted before the closing null is added: two records give count 2 and an array of three
  // pointers. data() is taken after the last push_back, since growth can move the array.
  const int count = static_cast<int>(startupNames.size());
  if (count == 0) return 0;
  startupNames.push_back(nullptr);
  names = startupNames.data();
  return count;
}

// The position lives in the caller's variables, so a call resumes after the record last tried.
// With records A, B and C of which B matches, the first call returns B with index 2; the second
// tries C and returns null with stop 0.
wydStartup* ZebInit::locateStartup(int& count, int& index, char**& names, int& stop, int& first,
                                   const char* host) {
  if (first != 0) {
    first = 0;
    index = 0;
    startupMachines.clear();
    count = ListStartupRecords(names);
    if (names == nullptr) {
      zebLog(0, "No startup records found", "zebapdir");
      stop = 1;
      return nullptr;
    }
  }
  stop = 0;
  while (names != nullptr && index < count) {
    const char* name = names[index++];
    wydStartup* record = new (std::nothrow) wydStartup;
    if (record == nullptr) {
      ZEB_ERROR("ZebInit::locateStartup", ZEBRC_FAILED_ALLOCATION, 0, ZEB_SEVERITY_ERROR);
      stop = 1;
      return nullptr;
    }
    if (ReadEntry(startupEntries, name, WYD_ENTRY_STARTUP, record) != 1) {
      ZEB_ERROR("ZebInit::locateStartup", ZEBRC_FAILED_LDAPGET, 0, ZEB_SEVERITY_ERROR);
      delete record;
      stop = 1;
      return nullptr;
    }
    // Taken from each record read, matching or not, and before the name is shortened, because the
    // list also serves the known agents and the user's message.
    if (record->machine() != nullptr && record->machine()[0] != '\0')
      startupMachines.push_back(record->machine());
    // "node1.site" becomes "NODE1" for the comparison, and 63 characters at most are kept. host is
    // compared as given, so it must come without a domain part.
    char machine[64];
    snprintf(machine, sizeof machine, "%s", record->machine() != nullptr ? record->machine() : "");
    for (char* c = machine; *c != '\0'; ++c) *c = static_cast<char>(toupper(*c));
    if (char* dot = strchr(machine, '.')) *dot = '\0';
    ZEB_FLOW("Looking for %s, checking %s\n", host, machine);
    if (strcasecmp(machine, host) == 0) {
      ZEB_FLOW("Matching record found\n");
      return record;
    }
    delete record;
  }
  return nullptr;
}

// Runs with "Directory" held by the caller. stop is shared with locateStartup: a failed read there
// or a zero from StartSubnode here ends the whole walk.
uint32_t ZebInit::startup() {
  ZEB_ENTRY("ZebInit::startup");
  int count = 0;
  int index = 0;
  char** names = nullptr;
  int stop = 0;
  int first = 1;
  bool matched = false;
  while (wydStartup* record = locateStartup(count, index, names, stop, first, hostName)) {
    matched = true;
    // The element list is entered without "Directory" held.
    const char* groupName = record->getName() != nullptr ? record->getName() : "";
    struct Kind {
      uint32_t type;
      unsigned long (wydStartup::*number)() const;
      const char* (wydStartup::*name)(unsigned long) const;
    };
    static constexpr Kind kKinds[] = {
        {ZEB_ELEMENT_BUSINESS, &wydStartup::numBElements, &wydStartup::getBElementName},
        {ZEB_ELEMENT_BRIDGE, &wydStartup::numBridges, &wydStartup::getBridgeName}};
    for (const Kind& kind : kKinds) {
      for (unsigned long i = 0; stop == 0 && i < (record->*kind.number)(); ++i) {
        const char* element = (record->*kind.name)(i);
        if (element == nullptr) continue;
        // An element's "Item" lock ranks before "Directory", so entering the element list with
        // "Directory" held could deadlock with a thread that holds an "Item" lock and waits for
        // this one.
        directoryLock.Unlock();
        const int started = StartSubnode(groupName, element, kind.type);
        directoryLock.Lock();
        if (started == 0) stop = 1;
      }
    }
    delete record;
    if (stop != 0) break;
  }
  // After an error some records may not have been examined, so the message that none matched is
  // kept for a complete walk.
  if (stop == 0 && !matched) {
    ZEB_FLOW("No startup record for %s\n", hostName);
    TellNoStartupRecord(hostName, startupMachines);
  }
  HandKnownAgents(startupMachines);
  startupEntries.Clear();
  startupNames.clear();
  return 0;
}

void ZebInit::AutoStart(int force, int bySubsystem, const char* subsystem,
                        const char* subsystemId) {
  ZEB_ARGS("force = %d, bySubsystem = %d, subsystem = %s, subsystemId = %s", force, bySubsystem,
           subsystem, subsystemId);
  // IsLdapConnect has released "Directory" again by the time the element list is entered.
  if (IsLdapConnect() == 1) StartSubnode(force, bySubsystem, subsystem, subsystemId);
}

uint32_t ZebInit::ReadStartClean(char*& subsystem, char*& subsystemid) {
  for (char** value : {&subsystem, &subsystemid}) {
    if (*value == kNone || *value == kEmpty) continue;
    delete[] *value;
    *value = nullptr;
  }
  return 1;
}

// Reuses the record passed in, or makes one of the type's class. On failure, or for an unknown
// type, the object is deleted and record becomes null, so earlier pointers into it are no longer
// valid. The caller holds "Directory".
uint32_t ZebInit::ReadRecord(const char* name, uint32_t elementType, void*& record) {
  wydServerElement* entry = record != nullptr ? ServerElement(record) : nullptr;
  unsigned long entryType = 0;
  if (elementType == ZEB_ELEMENT_BUSINESS) {
    entryType = WYD_ENTRY_BUSINESSELEMENT;
    if (entry == nullptr) entry = new (std::nothrow) wydBusinessElement;
  } else if (elementType == ZEB_ELEMENT_BRIDGE) {
    entryType = WYD_ENTRY_BRIDGE;
    if (entry == nullptr) entry = new (std::nothrow) wydBridge;
  }
  if (entry != nullptr && (entryType == 0 || directory->get(&ctl, name, entryType, entry) != 1)) {
    delete entry;
    entry = nullptr;
  }
  record = entry != nullptr ? static_cast<void*>(static_cast<wydFreeForm*>(entry)) : nullptr;
  return record != nullptr ? 1 : 0;
}

uint32_t ZebInit::ReadStart(const char* name, uint32_t elementType, void*& record,
                            uint32_t& minInstances, uint32_t& maxInstances, uint32_t& autoStart,
                            const char*& fileInformation, const char*& parameters,
                            const char*& environmentStyle, char*& subsystem, char*& subsystemid,
                            uint32_t& modCount, WYDTIMESTAMP* reloadTime) {
  directoryLock.Lock();
  // With a record from an earlier read the method goes on without a directory and answers from
  // that record.
  if (directory == nullptr && record == nullptr) {
    directoryLock.Unlock();
    StartDefaults(minInstances, maxInstances, autoStart, fileInformation, parameters,
                  environmentStyle, subsystem, subsystemid);
    return 0;
  }
  if (directory != nullptr) {
    WYDTIMESTAMP now;
    DirectoryNow(&now);
    const uint32_t count = directory->getModCount(&ctl);
    // Both conditions must hold. With checkTime 60, a changed count is followed after 61 seconds
    // but not after 60.
    if (count != modCount && TimeDiffSec(&now, reloadTime) > checkTime->load()) {
      modCount = count;
      *reloadTime = now;
      ReadStartClean(subsystem, subsystemid);
      ReadRecord(name, elementType, record);
    }
  }
  if (elementType != ZEB_ELEMENT_BUSINESS && elementType != ZEB_ELEMENT_BRIDGE) {
    StartDefaults(minInstances, maxInstances, autoStart, fileInformation, parameters,
                  environmentStyle, subsystem, subsystemid);
  } else if (record == nullptr) {
    ZEB_FLOW(elementType == ZEB_ELEMENT_BUSINESS ? "Failed to allocate BE"
                                                 : "Failed to allocate Bridge");
    StartDefaults(minInstances, maxInstances, autoStart, fileInformation, parameters,
                  environmentStyle, subsystem, subsystemid);
  } else {
    wydServerElement* entry = ServerElement(record);
    minInstances = static_cast<uint32_t>(entry->minInstances());
    maxInstances = static_cast<uint32_t>(entry->maxInstances());
    autoStart = static_cast<uint32_t>(entry->autoStart());
    // These three are the pointers the record returns, not copies, so the caller must not use them
    // after the record is read again or deleted.
    fileInformation = entry->fileInformation() != nullptr ? entry->fileInformation() : kEmpty;
    parameters = entry->parameters() != nullptr ? entry->parameters() : kEmpty;
    environmentStyle = entry->environmentStyle() != nullptr ? entry->environmentStyle() : kEmpty;
    if (subsystem == nullptr) subsystem = CopyOr(entry, "subsystem", kNone);
    if (subsystemid == nullptr) subsystemid = CopyOr(entry, "subsystemid", kEmpty);
  }
  const uint32_t held = record != nullptr ? 1 : 0;
  directoryLock.Unlock();
  return held;
}

uint32_t ZebInit::ReadDynamic(const char* name, uint32_t elementType, uint32_t& cost,
                              uint32_t& available, uint32_t& modCount, WYDTIMESTAMP* readTime) {
  directoryLock.Lock();
  if (directory == nullptr) {
    directoryLock.Unlock();
    // Values once read stay in use without a directory; a caller that never read any gets cost 100
    // and available 1.
    if (modCount != ZEB_NEVER_LOADED) return 1;
    cost = 100;
    available = 1;
    return 0;
  }
  WYDTIMESTAMP now;
  DirectoryNow(&now);
  const uint32_t count = directory->getModCount(&ctl);
  const uint32_t minimumAge = ctime->load();
  // One of the two is enough to keep the values. With ctime 30, a changed count is ignored at 29
  // seconds and read at 30.
  if (count == modCount || TimeDiffSec(&now, readTime) < minimumAge) {
    ZEB_FLOW("No change or last change not more than %d seconds ago",
             static_cast<int>(minimumAge));
    directoryLock.Unlock();
    return 1;
  }
  const char* dn = Prefix(name, elementType == ZEB_ELEMENT_BUSINESS ? ",dc=BusinessElement"
                                                                    : ",dc=Bridge");
  // A name too long for Prefix counts as a failed search. modCount and readTime then stay as they
  // were, so the next call can try again.
  const int found = dn != nullptr ? directory->getEntriesFromBase(&ctl, dn, 0, "objectclass=*") : -1;
  if (found < 0) {
    ZEB_FLOW("Defaults used as get failed");
    cost = 100;
    available = 1;
    directoryLock.Unlock();
    return 0;
  }
  modCount = count;
  *readTime = now;
  if (wydFreeForm* entry = found > 0 ? directory->getEntry(&ctl, 0) : nullptr) {
    if (elementType == ZEB_ELEMENT_BUSINESS) {
      const char* value = First(entry, "class");
      // An absent or empty class gives 100. A bridge does not come here and keeps the cost it had.
      cost = value != nullptr && *value != '\0' ? static_cast<uint32_t>(atoi(value)) : 100;
      ZEB_FLOW("Cost = %d", static_cast<int>(cost));
    }
    const char* control = First(entry, "appmgrcontrol");
    const char* temporary = First(entry, "tempavail");
    const char* configured = First(entry, "availability");
    // tempavail counts when appmgrcontrol is 1, and an availability other than 1 wins over both.
    // Control 1 with tempavail 0 gives 0; control 0 with tempavail 0 gives 1; control 1, tempavail
    // 1 and availability 0 give 0.
    available = 1;
    if (control != nullptr && *control != '\0' && atoi(control) == 1 && temporary != nullptr &&
        *temporary != '\0') {
      available = atoi(temporary) == 1 ? 1 : 0;
    }
    if (configured != nullptr && *configured != '\0' && atoi(configured) != 1) available = 0;
  }
  directoryLock.Unlock();
  return 1;
}

uint32_t ZebInit::CheckName(const char* name) {
  directoryLock.Lock();
  uint32_t exists = 0;
  if (directory != nullptr) {
    const char* dn = Prefix(name, ",dc=BusinessElement");
    // A failed search, an overlong name or a missing directory also gives 0, so 0 does not prove
    // that the element is absent.
    exists = dn != nullptr && directory->getEntriesFromBase(&ctl, dn, 0, "objectclass=*") >= 1;
  }
  directoryLock.Unlock();
  return exists;
}
