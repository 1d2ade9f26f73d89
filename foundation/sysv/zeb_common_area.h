// Layouts of the agent's common shared-memory area and of the entries of its
// application and subsystem tables, as every process of the host sees them.
#ifndef ZEB_FOUNDATION_SYSV_ZEB_COMMON_AREA_H_
#define ZEB_FOUNDATION_SYSV_ZEB_COMMON_AREA_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/sysv/zeb_key.h"
#include "foundation/process/zeb_proc.h"
#include "platform/wyd/wyd_smctrl.h"
#include "platform/wyd/wyd_types.h"

// Sizes of the area and the tables, and the tables' first sizes and steps.
inline constexpr uint32_t ZEB_COMMON_SIZE = 1312;
inline constexpr uint32_t ZEB_APPLICATION_ENTRY_SIZE = 2164;
inline constexpr uint32_t ZEB_SUBSYSTEM_ENTRY_SIZE = 11100;
inline constexpr uint32_t ZEB_APPLICATION_ENTRIES = 10;
inline constexpr uint32_t ZEB_SUBSYSTEM_ENTRIES = 2;
inline constexpr uint32_t ZEB_HTTP_LIST_SIZE = 133;
inline constexpr uint32_t ZEB_COMMAND_SLOTS = 20;
// Seconds a registering process waits for the agent (the agent's ZEBAPMW
// setting): bounds and default.
inline constexpr uint32_t ZEB_MAX_WAIT_LEAST = 15;
inline constexpr uint32_t ZEB_MAX_WAIT_MOST = 2147483647;
inline constexpr uint32_t ZEB_MAX_WAIT_DEFAULT = 120;
// An index of -1 means "none".
inline constexpr int32_t ZEB_NO_ENTRY = -1;

// Bits of an entry's flags.
inline constexpr uint32_t NewInlineService = 1;  // claimed and filled by an exit
inline constexpr uint32_t OldInlineService = 2;  // taken over by the agent
inline constexpr uint32_t NewSubsystem = 1;
inline constexpr uint32_t OldSubsystem = 2;

// ElementType values.
inline constexpr uint32_t ZEB_BUSINESS_ELEMENT = 1;
inline constexpr uint32_t ZEB_BRIDGE = 2;
inline constexpr uint32_t ZEB_CLIENT = 3;

// The platform's initialisation block of a process, carried whole.
struct InitDtlBlock {
  uint32_t Version;
  char InputQueueName[132];
  char DefServiceName[132];
  WYDSMCTRL_3 SMCtrl;
  WYDTIMESTAMP InitTime;  // the process's start, written by the exit library
  uint32_t ConnectType;
  unsigned char Reserved1[404];
  uint32_t Environment;  // platform environment code
  char UserName[132];
  unsigned char Reserved2[8];
};
static_assert(sizeof(InitDtlBlock) == 1140);
static_assert(offsetof(InitDtlBlock, InputQueueName) == 4);
static_assert(offsetof(InitDtlBlock, DefServiceName) == 136);
static_assert(offsetof(InitDtlBlock, SMCtrl) == 268);
static_assert(offsetof(InitDtlBlock, InitTime) == 580);
static_assert(offsetof(InitDtlBlock, ConnectType) == 588);
static_assert(offsetof(InitDtlBlock, Reserved1) == 592);
static_assert(offsetof(InitDtlBlock, Environment) == 996);
static_assert(offsetof(InitDtlBlock, UserName) == 1000);
static_assert(offsetof(InitDtlBlock, Reserved2) == 1132);

// The registration record of one platform process.
struct InlineServiceInfo {
  // Everything zero, process = the calling process.
  InlineServiceInfo();
  int IsClient() const { return ElementType == ZEB_CLIENT; }
  // "<element> process <pid>": the process as a report names it.
  std::string Who() const;
  void Print() const;

  char NodeName[64];
  char Version[48];
  char ObjName[132];
  uint32_t ElementType;  // ZEB_BUSINESS_ELEMENT, ZEB_BRIDGE, ZEB_CLIENT
  InitDtlBlock InitDtl;
  ProcInfo process;
};
static_assert(sizeof(InlineServiceInfo) == 1728);
static_assert(offsetof(InlineServiceInfo, NodeName) == 0);
static_assert(offsetof(InlineServiceInfo, Version) == 64);
static_assert(offsetof(InlineServiceInfo, ObjName) == 112);
static_assert(offsetof(InlineServiceInfo, ElementType) == 244);
static_assert(offsetof(InlineServiceInfo, InitDtl) == 248);
static_assert(offsetof(InlineServiceInfo, process) == 1388);

// The identity of a platform subsystem process.
struct SubsystemData {
  void Print() const;

  char Version[48];
  char Subsystem[132];
  char SubsystemId[132];
  uint32_t SubsystemType;
  unsigned char Reserved[8];
};
static_assert(sizeof(SubsystemData) == 324);
static_assert(offsetof(SubsystemData, Version) == 0);
static_assert(offsetof(SubsystemData, Subsystem) == 48);
static_assert(offsetof(SubsystemData, SubsystemId) == 180);
static_assert(offsetof(SubsystemData, SubsystemType) == 312);
static_assert(offsetof(SubsystemData, Reserved) == 316);

struct EteControl {
  uint32_t Style;           // style of an operator's trace command in force
  uint32_t ComponentCount;  // open component requests of the agent's tables
  uint32_t SummaryCount;    // open summary requests
  WYDTIMESTAMP until;       // end of the override
  uint32_t EteNumber;       // messages left in the override
};
static_assert(sizeof(EteControl) == 24);
static_assert(offsetof(EteControl, until) == 12);
static_assert(offsetof(EteControl, EteNumber) == 20);

struct InflightControl {
  uint32_t Style;
  uint32_t Count;
  WYDTIMESTAMP until;
  uint32_t Number;
};
static_assert(sizeof(InflightControl) == 20);
static_assert(offsetof(InflightControl, until) == 8);
static_assert(offsetof(InflightControl, Number) == 16);

struct ApplicationEntry {
  int32_t next;  // next entry of the list that holds this one, -1 at the end
  int32_t prev;  // previous entry of the active list, -1 for the head and free entries
  InlineServiceInfo info;
  uint32_t etemessages;
  uint32_t alertsmax;
  uint32_t inflightmessages;
  uint32_t retaininterval;
  EteControl ete_control;
  InflightControl inflight_control;
  WYDTIMESTAMP registered;
  uint32_t terminate;
  uint32_t flags;
  uint32_t DqSize;
  uint32_t dq_flags;
  EventInfo dq_events[2];  // the reader's (agent's), the writer's (exit's)
  LockInfo dq_lock;
  ShmInfo dq_shm_info;
};
static_assert(sizeof(ApplicationEntry) == ZEB_APPLICATION_ENTRY_SIZE);
static_assert(offsetof(ApplicationEntry, next) == 0);
static_assert(offsetof(ApplicationEntry, prev) == 4);
static_assert(offsetof(ApplicationEntry, info) == 8);
static_assert(offsetof(ApplicationEntry, etemessages) == 1736);
static_assert(offsetof(ApplicationEntry, alertsmax) == 1740);
static_assert(offsetof(ApplicationEntry, inflightmessages) == 1744);
static_assert(offsetof(ApplicationEntry, retaininterval) == 1748);
static_assert(offsetof(ApplicationEntry, ete_control) == 1752);
static_assert(offsetof(ApplicationEntry, inflight_control) == 1776);
static_assert(offsetof(ApplicationEntry, registered) == 1796);
static_assert(offsetof(ApplicationEntry, terminate) == 1804);
static_assert(offsetof(ApplicationEntry, flags) == 1808);
static_assert(offsetof(ApplicationEntry, DqSize) == 1812);
static_assert(offsetof(ApplicationEntry, dq_flags) == 1816);
static_assert(offsetof(ApplicationEntry, dq_events) == 1820);
static_assert(offsetof(ApplicationEntry, dq_lock) == 1996);
static_assert(offsetof(ApplicationEntry, dq_shm_info) == 2080);

struct SubsystemEntry {
  int32_t next;
  int32_t prev;
  SubsystemData subsystem_data;
  uint32_t flags;
  WYDTIMESTAMP registered;
  uint32_t DqSize;
  EventInfo dq_events[2];  // the reader's (agent's), the writer's (subsystem's)
  LockInfo dq_lock;
  LockInfo command_lock;   // over NumCommands and the command slots
  ShmInfo dq_shm_info;
  uint32_t NumCommands;    // filled command slots, 0 to 20
  ZebCommand commands[ZEB_COMMAND_SLOTS];
};
static_assert(sizeof(SubsystemEntry) == ZEB_SUBSYSTEM_ENTRY_SIZE);
static_assert(offsetof(SubsystemEntry, next) == 0);
static_assert(offsetof(SubsystemEntry, prev) == 4);
static_assert(offsetof(SubsystemEntry, subsystem_data) == 8);
static_assert(offsetof(SubsystemEntry, flags) == 332);
static_assert(offsetof(SubsystemEntry, registered) == 336);
static_assert(offsetof(SubsystemEntry, DqSize) == 344);
static_assert(offsetof(SubsystemEntry, dq_events) == 348);
static_assert(offsetof(SubsystemEntry, dq_lock) == 524);
static_assert(offsetof(SubsystemEntry, command_lock) == 608);
static_assert(offsetof(SubsystemEntry, dq_shm_info) == 692);
static_assert(offsetof(SubsystemEntry, NumCommands) == 776);
static_assert(offsetof(SubsystemEntry, commands) == 780);

struct CommonArea {
  uint32_t common_size;           // 1312
  uint32_t entry_table_size;      // bytes of the application table
  uint32_t subsystem_table_size;  // bytes of the subsystem table
  uint32_t dq_size;               // the agent's configured queue size
  uint32_t max_wait;              // seconds a registering process waits
  uint32_t expand_allowed;
  uint32_t ApplicationsPending;   // an exit waits for a larger table
  uint32_t noroom;                // refused exit registrations
  int32_t free_index;
  int32_t active_index;
  uint32_t max_bc;                // application entries
  ShmInfo entry_shm_info;         // the current application table
  uint32_t SubsystemsPending;
  uint32_t noroom_subsystem;
  int32_t free_subsystem_index;
  int32_t active_subsystem_index;
  uint32_t max_subsystems;        // subsystem entries
  ShmInfo entry2_shm_info;        // the current subsystem table
  ProcInfo agent_proc;
  EventInfo new_inline_service;   // raised by registering exits
  EventInfo new_subsystem;        // raised by registering subsystems
  EventInfo application_room;     // an exit's, raised after an enlargement
  EventInfo subsystem_room;
  LockInfo anchor_lock;           // guards the area and both tables
  LockInfo expand_lock;
  LockInfo subsystem_lock;
  char HttpList[ZEB_HTTP_LIST_SIZE];
  char reserved[3];
};
static_assert(sizeof(CommonArea) == ZEB_COMMON_SIZE);
static_assert(offsetof(CommonArea, entry_table_size) == 4);
static_assert(offsetof(CommonArea, subsystem_table_size) == 8);
static_assert(offsetof(CommonArea, dq_size) == 12);
static_assert(offsetof(CommonArea, max_wait) == 16);
static_assert(offsetof(CommonArea, expand_allowed) == 20);
static_assert(offsetof(CommonArea, ApplicationsPending) == 24);
static_assert(offsetof(CommonArea, noroom) == 28);
static_assert(offsetof(CommonArea, free_index) == 32);
static_assert(offsetof(CommonArea, active_index) == 36);
static_assert(offsetof(CommonArea, max_bc) == 40);
static_assert(offsetof(CommonArea, entry_shm_info) == 44);
static_assert(offsetof(CommonArea, SubsystemsPending) == 128);
static_assert(offsetof(CommonArea, noroom_subsystem) == 132);
static_assert(offsetof(CommonArea, free_subsystem_index) == 136);
static_assert(offsetof(CommonArea, active_subsystem_index) == 140);
static_assert(offsetof(CommonArea, max_subsystems) == 144);
static_assert(offsetof(CommonArea, entry2_shm_info) == 148);
static_assert(offsetof(CommonArea, agent_proc) == 232);
static_assert(offsetof(CommonArea, new_inline_service) == 572);
static_assert(offsetof(CommonArea, new_subsystem) == 660);
static_assert(offsetof(CommonArea, application_room) == 748);
static_assert(offsetof(CommonArea, subsystem_room) == 836);
static_assert(offsetof(CommonArea, anchor_lock) == 924);
static_assert(offsetof(CommonArea, expand_lock) == 1008);
static_assert(offsetof(CommonArea, subsystem_lock) == 1092);
static_assert(offsetof(CommonArea, HttpList) == 1176);
static_assert(offsetof(CommonArea, reserved) == 1309);

// Clears the agent's identity in the area of an agent that ended without
// doing so itself (it was killed), as a new agent takes the area's key
// over: a process still attached to the old area then sees at its next
// record that its agent is gone, although a record's write trusts that
// identity between its tests of the agent's life. bytes is the segment's
// size; a segment too small for an area is left alone.
void RetireCommonArea(void* area, unsigned long bytes);

// The agent that made an area of bytes bytes whose creator the kernel knows
// as pid creator: the area's agent_proc, when it names that pid with its
// start. 0 when the area does not name its creator (before the agent has
// written its identity, after its end, or in another program's segment).
int AreaAgent(const void* area, unsigned long bytes, pid_t creator, ProcessIdentity* agent);

#endif  // ZEB_FOUNDATION_SYSV_ZEB_COMMON_AREA_H_
