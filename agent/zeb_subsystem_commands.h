// The list of subsystem anchors (GInfo.pSubsystemList) and what is done over
// it: process-start commands for a named platform subsystem, the queued
// commands sent again by the activity check, the purge of a process's
// commands, and the end of every subsystem router at shutdown. The start
// hook StartProcessOnSubsystem (foundation/startup/zeb_proc.h) is defined here too.
//
// Lock order: the subsystem list lock, then the anchor lock of the common
// area, then an entry's command lock. An element's item lock, when held,
// comes before all three.
#ifndef ZEB_AGENT_ZEB_SUBSYSTEM_COMMANDS_H_
#define ZEB_AGENT_ZEB_SUBSYSTEM_COMMANDS_H_

#include <cstdint>

class UvoSubsystemAnchor;

// Moves the queued commands of every subsystem into their entries' slots.
void SendQueuedCommands();

// Drops the commands queued for the first subsystem of these names (in any
// case) whose owner word is key; commands already in slots stay.
void PurgeCommandsOnSubsystem(const char* subsystem, const char* subsystemId, uint32_t key);

// Ends every subsystem router and waits for each, also for routers whose
// anchor is still being made; the list is empty after.
void TerminateSubsystems();

// For the subsystem routers.
// The caller holds the list lock: appends a newly accepted anchor. Once
// shutdown has begun, the anchor is told to end at once.
void JoinSubsystemList(UvoSubsystemAnchor* anchor);
// Takes the anchor off the list (under the list lock).
void LeaveSubsystemList(UvoSubsystemAnchor* anchor);

// Starts the router of subsystem entry index (RouterCount::Start). 0, or
// the ZebReason of the failure.
uint32_t StartSubsystemRouter(uint32_t index);

// Ends the count of a subsystem router that StartSubsystemRouter started
// when the router ends.
class SubsystemRouterRun {
 public:
  SubsystemRouterRun() = default;
  ~SubsystemRouterRun();
  SubsystemRouterRun(const SubsystemRouterRun&) = delete;
  SubsystemRouterRun& operator=(const SubsystemRouterRun&) = delete;
};

#endif  // ZEB_AGENT_ZEB_SUBSYSTEM_COMMANDS_H_
