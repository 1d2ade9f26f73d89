// UvoSubsystemAnchor: the agent's object for one registered platform
// subsystem, that is, for one subsystem entry that a subsystem process has
// claimed. Its router constructs it under the subsystem list lock: the
// construction decides whether the registration is accepted and, for an
// accepted one, creates the entry's command lock and data queue. While the
// subsystem is registered the anchor carries its reports in (through the
// data queue) and its process-start commands out: commands wait on the
// anchor's command list until the entry's 20 command slots have room.
#ifndef ZEB_AGENT_UVO_SUBSYSTEM_ANCHOR_H_
#define ZEB_AGENT_UVO_SUBSYSTEM_ANCHOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "agent/cache_handoff.h"
#include "agent/entry_anchor.h"
#include "foundation/base/zeb_list.h"
#include "foundation/sysv/zeb_lock.h"
#include "foundation/process/zeb_proc.h"
#include "foundation/base/zeb_thread_pool.h"

class UvoSubsystemAnchor final : public EntryAnchor {
 public:
  // Runs on the entry's router thread, which holds the subsystem list lock;
  // see Valid, Reason and EntryReleased.
  explicit UvoSubsystemAnchor(unsigned long index);
  // Clean, then the command lock and the queue objects (the agent's own are
  // removed with them); commands still queued are dropped.
  ~UvoSubsystemAnchor();

  // Valid anchor only: waits for the cache thread and frees the entry.
  // Returns a ZebReason.
  uint32_t Clean();
  // Also empties the entry's command slots.
  uint32_t FreeEntry() override;

  // The caller holds the subsystem list lock. Queues cmd (which the queue
  // then owns) and sends: 0, or 80 when no queue item could be made (cmd
  // stays the caller's).
  uint32_t SendCommand(ZebCommand* cmd);
  // The caller holds the subsystem list lock. Moves queued commands, oldest
  // first, into the free command slots. A lock or entry failure shuts the
  // agent down.
  void SendCommands();
  // The caller holds the subsystem list lock. Drops the queued commands
  // whose owner word is owner; commands in slots stay.
  void PurgeCommands(uint32_t owner);
  // Commands waiting for a slot.
  uint32_t QueuedCommands() const { return commandList.NumItems(); }

  // 1 when the subsystem has these names, compared without regard to case.
  int Matches(const char* subsystem, const char* subsystemId) const;
  const char* Subsystem() const { return subsystem; }
  // "subsystem <name>": the subsystem as a report names it.
  std::string Who() const { return std::string("subsystem ") + subsystem; }
  const char* SubsystemId() const { return subsystemId; }

  void Print() const;

  GenericItem listLink;       // on GInfo.pSubsystemList, in registration order
  CacheHandOff handoff;       // router to cache thread
  zebThreadHandle companion;  // SubsystemCache

 private:
  uint32_t Accept() override;
  void DropMade() override;
  // The entry e still holds the registration that this anchor took over.
  bool Holds(const SubsystemEntry& e) const;

  SubsystemData subsystemData;
  WYDTIMESTAMP registered = {0, 0};
  // The names of subsystemData, terminated.
  char subsystem[ZEB_SUBSYSTEM_NAME_SIZE + 1] = {};
  char subsystemId[ZEB_SUBSYSTEM_NAME_SIZE + 1] = {};
  GenericList commandList;  // SingleUserItems of ZebCommands, oldest first
  std::unique_ptr<Lock> commandLock;
};

#endif  // ZEB_AGENT_UVO_SUBSYSTEM_ANCHOR_H_
