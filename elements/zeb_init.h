// ZebInit: the platform agent's client of the platform directory, reached
// through the toolkit's directory interface. The loader creates the one
// instance (GInfo.pZebInit, pGlobalEntry); the constructor connects and loads
// at once, and the "Directory" timer calls LdapConnect again, which reloads
// only when the directory's modification count changed.
//
// A load finds the master server and the identity for updates, caches the
// business-flow and business-service names, reads the node entries (this
// node's settings, every node's location and the location records along
// it), hands the HTTP proxy table to the in-flight exchange and registers
// the elements that this host's startup records list.
//
// Locks, outermost first: an element's "Item" lock, then "Directory", then
// "FlowName", "Location" and the in-flight exchange's "Http Connections".
// "Directory" is released around every call into the element list.
// GetNodesLocation takes "Location" and the caller's FindLocation releases
// it (a LocationHold does both on every path).
//
// The loader also installs the instance as the INFO table's source of
// business-flow and business-service names (ListBFNames).
//
// The descrambled bind password lives only in this object's memory; it is
// wiped when replaced and never traced, logged or reported.
#ifndef ZEB_ELEMENTS_ZEB_INIT_H_
#define ZEB_ELEMENTS_ZEB_INIT_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "elements/container_entries.h"
#include "elements/zavl_tree.h"
#include "foundation/base/zeb_error.h"
#include "foundation/base/zeb_mutex.h"
#include "platform/wyd/wyd_types.h"
#include "platform/wyd/wyd_ydtl.h"
#include "tables/zeb_info_agent.h"

class wydDirInterface;
class wydFreeForm;
class wydStartup;

inline constexpr unsigned ZEB_DIR_TEXT_SIZE = 255;
inline constexpr unsigned ZEB_DIR_NAME_SIZE = 64;
inline constexpr unsigned ZEB_LOCATION_SIZE = 133;
inline constexpr uint32_t ZEB_NEVER_LOADED = 0xFFFFFFFF;

// ElementType values of the directory's element records.
inline constexpr uint32_t ZEB_ELEMENT_BUSINESS = 1;
inline constexpr uint32_t ZEB_ELEMENT_BRIDGE = 2;

// One node entry: its name and its location split at ':'.
class NodeLocation {
 public:
  // Copies the node's name and location and reads the location records of
  // every prefix of the location into the location cache.
  NodeLocation(const char* node, wydFreeForm* entry);
  ~NodeLocation();
  NodeLocation(const NodeLocation&) = delete;
  NodeLocation& operator=(const NodeLocation&) = delete;

  // *out := a new array (delete[]) holding the first n tokens joined by ':';
  // null when it cannot be allocated. 1 <= n <= token count.
  void ConstructName(unsigned long n, char** out) const;

  char name[ZEB_LOCATION_SIZE] = {};
  char location[ZEB_LOCATION_SIZE] = {};
  char** tokens = nullptr;
  uint32_t numTokens = 0;

 private:
  void TokenizeLocation();
  void FreeTokens();
};

// One location record, named by its colon-joined path.
struct Location {
  char name[ZEB_LOCATION_SIZE];
  char locationData[ZEB_LOCATION_SIZE];
  char nickname[ZEB_LOCATION_SIZE];
};

class ZebInit final : public zeb_FlowNames {
 public:
  ZebInit(const char* host, std::atomic<uint32_t>* checkTime, std::atomic<uint32_t>* ctime,
          std::atomic<uint32_t>* csize, std::atomic<int>* persist,
          std::atomic<uint32_t>* maxappl, std::atomic<uint32_t>* transfersz);
  ~ZebInit();
  ZebInit(const ZebInit&) = delete;
  ZebInit& operator=(const ZebInit&) = delete;

  // Connects when not connected, and reloads when the modification count
  // changed since the last load. A directory that cannot be reached or read
  // is reported in the framework log; the next call tries again.
  void LdapConnect();
  // 1 while a directory interface exists.
  uint32_t IsLdapConnect();

  // The load steps, in the order LdapConnect runs them; each returns 1.
  uint32_t GetMasterHost();
  uint32_t GetBFNames();
  uint32_t GetAllNodes();
  // This node's entry applied to the settings (first load: maxappl,
  // transfersz, checktime; every load: ctime, csize, persist, httpproxy).
  uint32_t GetThisNode(wydFreeForm* node);
  // Reads this node's proxy table and hands it to the receiver installed
  // by the in-flight exchange (elements/http_proxy.h).
  uint32_t GetHttpConfig();
  // Registers the elements of this host's startup records; returns 0.
  uint32_t startup();
  // startup's cursor: the next startup record (new; the caller deletes it)
  // whose machine is host, or null at the end (stop 0) or on an error
  // (stop 1). first is 1 on the first call, which lists the records.
  wydStartup* locateStartup(int& count, int& index, char**& names, int& stop, int& first,
                            const char* host);

  // Calls visit for every cached business-flow and business-service name in
  // key order, under "FlowName".
  template <typename Visit>
  void VisitFlowNames(Visit visit) {
    flowNameLock.Lock();
    zAVLCursor cursor;
    void* name = flowNames != nullptr ? zAVLFirst(&cursor, flowNames) : nullptr;
    for (; name != nullptr; name = zAVLNext(&cursor)) visit(static_cast<const char*>(name));
    flowNameLock.Unlock();
  }
  // The INFO table's "BusinessFlow" answer: one row per cached name, in key
  // order, the name blank-padded into the response column (at most 255
  // characters); the row's other columns stay as the agent filled them.
  void ListBFNames(zeb_info_agent* agent, zeb_info_data_t* row) override;

  // Takes "Location" and returns the node's cached location, or null; the
  // caller then calls FindLocation exactly once on the same thread.
  NodeLocation* GetNodesLocation(const char* node);
  // Fills the blank-padded fields from the longest prefix of the node's
  // location that has a record ("0/0" and "NA" for none), then releases
  // "Location".
  void FindLocation(NodeLocation* node, char* location, unsigned long locationWidth,
                    char* nickname, unsigned long nicknameWidth);

  // The automatic start pass over every element, when connected.
  void AutoStart(int force, int bySubsystem, const char* subsystem, const char* subsystemId);

  // The element's start record, re-read when the directory changed and more
  // than checkTime seconds passed since the last reload. 1 when a record is
  // held.
  uint32_t ReadStart(const char* name, uint32_t elementType, void*& record,
                     uint32_t& minInstances, uint32_t& maxInstances, uint32_t& autoStart,
                     const char*& fileInformation, const char*& parameters,
                     const char*& environmentStyle, char*& subsystem, char*& subsystemid,
                     uint32_t& modCount, WYDTIMESTAMP* reloadTime);
  // Frees the subsystem values read from the directory; keeps the defaults.
  static uint32_t ReadStartClean(char*& subsystem, char*& subsystemid);
  // (Re)reads the element's toolkit record; 1 when one is held.
  uint32_t ReadRecord(const char* name, uint32_t elementType, void*& record);
  // Cost and availability, re-read when the directory changed and at least
  // ctime seconds passed. 1 when current, 0 when the defaults were used.
  uint32_t ReadDynamic(const char* name, uint32_t elementType, uint32_t& cost,
                       uint32_t& available, uint32_t& modCount, WYDTIMESTAMP* readTime);
  // 1 when the business element exists in the directory.
  uint32_t CheckName(const char* name);

  // Administrative updates on the master server. Return 1 after a write;
  // on failure result holds 100 to 105 (ZEBRC_CMD_...), also reported.
  uint32_t UpdateCost(const char* name, uint32_t elementType, uint32_t op, uint32_t value,
                      int& result);
  uint32_t UpdateAvailability(const char* name, uint32_t elementType, uint32_t op, int& result);

  // The toolkit's error callback: traces the failure.
  static unsigned long ExceptionHandler(unsigned long retcode, unsigned long opType,
                                        unsigned long reason, unsigned long position,
                                        unsigned long severity, unsigned long line,
                                        const char* function, const char* version,
                                        const char* file, const char* errorText);

  // Entry names in the name buffer: "cn=" + name (escaped as an RDN value;
  // nothing for an empty name) followed by the suffixes.
  char* Prefix(const char* name, const char* suffix);
  char* Prefix(const char* name, const char* suffix1, const char* suffix2);

  // Reads a location record into the location cache; 1 when cached.
  uint32_t GetLocationRecord(Location* record);

  void Print();

 private:
  friend class NodeLocation;
  // A directory call's failure text (never a password), for the operator;
  // what says how the directory failed ("cannot be read"). The first report
  // since the directory was last read is told on standard error too.
  void ReportUnreachable(ZebSourcePlace where, const char* what);
  // Applies one numeric node attribute to a setting (GetThisNode's rule).
  void ApplyNodeSetting(wydFreeForm* node, const char* attribute, std::atomic<uint32_t>* setting,
                        uint32_t only, uint32_t minimum, uint32_t maximum, uint32_t fallback,
                        uint32_t factor);
  // The update steps shared by UpdateCost and UpdateAvailability; change
  // edits entry 0 and returns 0 or a failure result. Returns the result.
  template <typename Change>
  int UpdateOnMaster(const char* function, const char* name, uint32_t elementType, bool traceUrl,
                     int notAvailableReport, Change change);
  void ForgetPassword();
  // Reads the entry of a type by name into entry: the copy among the
  // container's entries that this load read, or else with get. 1: read.
  int ReadEntry(const ContainerEntries& loaded, const char* name, unsigned long type,
                wydFreeForm* entry);
  // locateStartup's list: one search of the startup records, whose names
  // (first cn values, in the server's order) fill names. The count; 0 with
  // names null when there are none or the search failed.
  int ListStartupRecords(char**& names);

  wydDirInterface* directory = nullptr;
  int firstLoad = 1;
  int masterKnown = 0;
  char rootSuffix[ZEB_DIR_TEXT_SIZE] = {};
  char masterUrl[ZEB_DIR_TEXT_SIZE] = {};
  char bindUser[ZEB_DIR_TEXT_SIZE] = {};
  char bindPassword[ZEB_DIR_TEXT_SIZE] = {};
  char httpProxyName[ZEB_DIR_NAME_SIZE] = {};
  ZebMutex directoryLock;  // "Directory"
  char hostName[ZEB_DIR_NAME_SIZE] = {};
  char nameBuffer[256] = {};
  WYDYDTL ctl{};
  WYDEXCEPTION exception{};
  uint32_t lastModCount = ZEB_NEVER_LOADED;
  // The user was told that the directory cannot be read, since it was last
  // read.
  bool unreachableTold = false;
  zAVLTree* flowNames = nullptr;
  zAVLTree* nodeLocations = nullptr;
  zAVLTree* locations = nullptr;
  // Entries of a container read with one search during a load (the
  // location records while nodes load, the startup records while startup
  // walks them), so that the load does not read them one by one.
  ContainerEntries locationEntries;
  ContainerEntries startupEntries;
  std::vector<char*> startupNames;
  // The machines of every startup record read by this load: the known
  // agents of the in-flight exchange (elements/known_agents.h).
  std::vector<std::string> startupMachines;
  ZebMutex flowNameLock;  // "FlowName"
  ZebMutex locationLock;  // "Location"
  std::atomic<uint32_t>* checkTime;
  std::atomic<uint32_t>* ctime;
  std::atomic<uint32_t>* csize;
  std::atomic<int>* persist;
  std::atomic<uint32_t>* maxappl;
  std::atomic<uint32_t>* transfersz;
};

extern ZebInit* pGlobalEntry;

// Holds "Location" from GetNodesLocation to FindLocation, and releases it on
// every path: FindLocation through the hold, or the hold's end.
class LocationHold {
 public:
  LocationHold(ZebInit* directory, const char* node);
  ~LocationHold();
  LocationHold(const LocationHold&) = delete;
  LocationHold& operator=(const LocationHold&) = delete;

  NodeLocation* node() const { return node_; }
  void FindLocation(char* location, unsigned long locationWidth, char* nickname,
                    unsigned long nicknameWidth);

 private:
  ZebInit* directory_;
  NodeLocation* node_;
  bool held_;
};

// The clock of the start-record and dynamic-value reloads (GetTime by
// default); tests set another.
using ZebDirectoryClock = void (*)(WYDTIMESTAMP* now);
void SetDirectoryClock(ZebDirectoryClock clock);
void DirectoryNow(WYDTIMESTAMP* now);

// Key and free functions of the node-location and location caches.
const char* GetNodeLocationKey(const void* item);
void FreeNodeLocationItem(void* item);
const char* GetLocationKey(const void* item);
void FreeLocationItem(void* item);

#endif  // ZEB_ELEMENTS_ZEB_INIT_H_
