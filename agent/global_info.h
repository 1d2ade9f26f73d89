// GlobalInfo: the platform agent's agent-wide state and its configuration,
// read once from the environment when the framework loads the agent, and the
// agent's identity in the framework. One instance, GInfo.
#ifndef ZEB_AGENT_GLOBAL_INFO_H_
#define ZEB_AGENT_GLOBAL_INFO_H_

#include <atomic>
#include <cstdint>

#include "foundation/base/zeb_locked_list.h"
#include "foundation/base/zeb_mutex.h"
#include "foundation/base/zeb_thread_pool.h"

class StatBEList;
class ZebInit;
class InitAnchor;
struct QNRA_Timerspec;

inline constexpr unsigned ZEB_RESTART_PATH_SIZE = 1024;

class GlobalInfo {
 public:
  GlobalInfo() = default;
  // Deletes the two lists and the mutex that setupUVO made.
  ~GlobalInfo();
  GlobalInfo(const GlobalInfo&) = delete;
  GlobalInfo& operator=(const GlobalInfo&) = delete;

  // Reads the configuration variables (and ZEB_DEBUG into verbose) and builds
  // the restart file's path. Every refused number setting of the agent,
  // whichever part of it reads the setting, takes its default and is said
  // here with a ZEBRC_FAILED_CONFIG warning; the agent never stops for a
  // setting.
  void setGlobalVariables();

  // Creates the sample list, the subsystem list and the "Registration" mutex
  // (once), sets the agent's identity in the framework, registers the dynamic
  // trace and snapshot stores (once per process) and releases the Trace
  // mutex that start-up holds until then.
  void setupUVO();

  // Snapshot trace.
  void Print() const;

  // 1 when the fault-injection text (ZEBAPUT) is text, compared without
  // regard to case and as a whole.
  int IsUnitTest(const char* text) const;

  // The element registry's list; like the directory client (pZebInit) the
  // core holds it for the agent and never looks into it.
  StatBEList* pStatBEList = nullptr;
  LockedList* pSampleList = nullptr;     // "GlobalInfo zeb_Sample list"
  LockedList* pSubsystemList = nullptr;  // "GlobalInfo UvoSubsystemAnchor list"
  ZebMutex* pRegistration = nullptr;     // "Registration"
  const char* pUnitTest = nullptr;       // ZEBAPUT
  // Settings: atomic, since the directory client may change them (from this
  // node's directory entry) while other threads read them.
  std::atomic<uint32_t> max_wait = 0;    // ZEBAPMW, seconds
  std::atomic<uint32_t> max = 0;         // ZEBAPMAX
  std::atomic<uint32_t> apsub = 0;       // ZEBAPSUB
  std::atomic<uint32_t> dq_size = 0;     // ZEBAPDQS, in bytes
  // ZEBAPDQMAX, in bytes: the largest data queue that a registering process
  // may ask for (its size comes from the process's own configuration).
  std::atomic<uint32_t> dq_max = 100 * 1024;
  std::atomic<uint32_t> checkTime = 0;   // ZEBAPACT, seconds
  std::atomic<uint32_t> csize = 0;       // WYDCSIZE
  std::atomic<uint32_t> ctime = 0;       // WYDCTIME, seconds
  std::atomic<int> persist = 0;          // WYDPERSIST, 0 or 1
  ZebInit* pZebInit = nullptr;
  QNRA_Timerspec* pDirectoryTimer = nullptr;
  InitAnchor* pInitAnchor = nullptr;
  zebThreadHandle initThread;
  char restartFile[ZEB_RESTART_PATH_SIZE] = {};
};

extern GlobalInfo GInfo;

// The agent's host name as it reports it: the framework's host name, at most
// 63 characters, in upper case, cut before the first ".". out holds 64 bytes.
void AgentHostname(char* out);

#endif  // ZEB_AGENT_GLOBAL_INFO_H_
