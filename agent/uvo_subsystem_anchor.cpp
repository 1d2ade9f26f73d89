// The agent's anchor of one registered platform subsystem: acceptance of the
// registration, the entry's command lock and data queue, the command slots
// and the release of the entry.
#include "agent/uvo_subsystem_anchor.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "agent/accepted_entries.h"
#include "agent/global_info.h"
#include "foundation/startup/zeb_agent_state.h"
#include "foundation/base/zeb_error.h"
#include "foundation/dataqueue/zeb_single_user_item.h"
#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.subsystem")

namespace {

constexpr const char kConstructor[] = "UvoSubsystemAnchor::UvoSubsystemAnchor";
constexpr const char kSendCommands[] = "UvoSubsystemAnchor::SendCommands";

// Copies a name field of the entry, which its writer may not have
// terminated, into a terminated buffer.
template <size_t N>
void CopyName(char (&out)[N], const char* field, size_t width) {
  const size_t length = strnlen(field, width < N - 1 ? width : N - 1);
  memcpy(out, field, length);
  out[length] = '\0';
}

}  // namespace

UvoSubsystemAnchor::UvoSubsystemAnchor(unsigned long index) : EntryAnchor(index, kConstructor) {
  ZEB_ENTRY(kConstructor);
  commandList.SetContainer(this, "UvoSubsystemAnchor Command List");
  memset(static_cast<void*>(&subsystemData), 0, sizeof subsystemData);
  TakeOver(true);
  valid = reason == 0;
}

uint32_t UvoSubsystemAnchor::Accept() {
  if (!get_subsystem_entry(entry_index, 1)) {
    ZEB_ERROR(kConstructor, ZEBRC_FAILED_SHM_READ, entry_index, ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  SubsystemEntry* e = subsystem_entry();
  // A failure that concerns this registration alone gives its entry back.
  unsigned long err = 0;
  commandLock.reset(new (std::nothrow) Lock(KeyLock));
  if (commandLock == nullptr || !commandLock->Valid(err)) {
    ZEB_ERROR(kConstructor, ZEBRC_FAILED_LOCK_CREATE, err, ZEB_SEVERITY_ERROR);
    return GiveBack(ZEBRC_FAILED_LOCK_CREATE);
  }
  registered = e->registered;
  subsystemData = e->subsystem_data;
  CopyName(subsystem, subsystemData.Subsystem, sizeof subsystemData.Subsystem);
  CopyName(subsystemId, subsystemData.SubsystemId, sizeof subsystemData.SubsystemId);
  subsystemData.Print();
  // The size comes from the subsystem: a larger queue than the agent allows
  // is cut to the bound, and the entry says so.
  if (e->DqSize > GInfo.dq_max) {
    ZEB_ERROR(kConstructor, ZEBRC_FAILED_CONFIG, e->DqSize, ZEB_SEVERITY_WARNING);
    e->DqSize = GInfo.dq_max;
  }
  if (uint32_t failure = queue.Create(e->DqSize); failure != 0) return GiveBack(failure);
  commandLock->make_ref(&e->command_lock);
  queue.Publish(&e->dq_events[0], &e->dq_lock, &e->dq_shm_info);
  queue.SetWriter(Who());
  const uint32_t result =
      Answer(&e->dq_events[1], nullptr, nullptr, QueueIfNecessary | SegmentIfNecessary, registered,
             [this] { put_subsystem_entry(entry_index); });
  if (result == 0) KeepAcceptedEntry(entry_index, this, registered, subsystemData);
  return result;
}

UvoSubsystemAnchor::~UvoSubsystemAnchor() {
  Clean();
  DropAcceptedEntry(SubsystemTable, entry_index, this);
  commandLock.reset();
  queue.Drop();
  while (auto* item = SingleUserItem::Of(commandList.First())) delete item;
}

void UvoSubsystemAnchor::DropMade() {
  queue.Drop();
  commandLock.reset();
}

uint32_t UvoSubsystemAnchor::Clean() {
  if (!valid) return 0;
  ZEB_ENTRY("UvoSubsystemAnchor::Clean");
  SThreadImpl::WaitThread(companion);
  const uint32_t result = FreeEntryLocked("UvoSubsystemAnchor::Clean");
  valid = 0;
  return result;
}

bool UvoSubsystemAnchor::Holds(SubsystemEntry& e) {
  if (RestoreAcceptedEntry(*this, entry_index, e, this)) return true;
  return (e.flags & OldSubsystem) != 0 && TimeEqual(&e.registered, &registered) &&
         memcmp(&e.subsystem_data, &subsystemData, sizeof subsystemData) == 0;
}

uint32_t UvoSubsystemAnchor::FreeEntry() {
  if (!get_subsystem_entry(entry_index, 0)) {
    ZEB_ERROR("UvoSubsystemAnchor::FreeEntry", ZEBRC_FAILED_SHM_READ, entry_index,
              ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  if (!Holds(*subsystem_entry())) {
    ZEB_FLOW("Entry %d no longer holds subsystem %s: left as it is", static_cast<int>(entry_index),
             subsystem);
    return 0;
  }
  ZEB_FLOW("Moving index %d from active to free\n", static_cast<int>(entry_index));
  uint32_t result = ReleaseEntry(SubsystemTable, static_cast<int32_t>(entry_index));
  if (result != 0) return result;
  if (!get_subsystem_entry(entry_index, 0)) {
    ZEB_ERROR("UvoSubsystemAnchor::FreeEntry", ZEBRC_FAILED_SHM_READ, entry_index,
              ZEB_SEVERITY_ERROR);
    return ZEBRC_FAILED_SHM_READ;
  }
  SubsystemEntry* e = subsystem_entry();
  e->flags &= ~OldSubsystem;
  // Commands that the ended subsystem did not take must not reach the
  // next subsystem that claims the entry.
  e->NumCommands = 0;
  put_subsystem_entry(entry_index);
  put_uvo();
  DropAcceptedEntry(SubsystemTable, entry_index, this);
  return 0;
}

uint32_t UvoSubsystemAnchor::SendCommand(ZebCommand* cmd) {
  auto* item = new (std::nothrow) SingleUserItem;
  char* data = new (std::nothrow) char[sizeof(ZebCommand)];
  if (item == nullptr || data == nullptr) {
    delete item;
    delete[] data;
    return ZEBRC_FAILED_ALLOCATION;
  }
  // The queue item owns its buffer: the command moves into it.
  memcpy(data, cmd, sizeof(ZebCommand));
  delete cmd;
  item->data = data;
  item->length = sizeof(ZebCommand);
  item->type = DataCommand;
  item->Append(&commandList);
  SendCommands();
  return 0;
}

void UvoSubsystemAnchor::SendCommands() {
  ZEB_ENTRY(kSendCommands);
  bool failed = false;
  if (LockResult locked = anchorLock->lock(ZEB_ANCHOR_LOCK_SECONDS); locked == LockBusy) {
    // Held by a stopped process: the commands wait for the next activity
    // pass, which sends them again.
    ZEB_ERROR(kSendCommands, ZEBRC_FAILED_LOCK, EAGAIN, ZEB_SEVERITY_WARNING);
    return;
  } else if (locked != LockTaken) {
    ZEB_ERROR(kSendCommands, ZEBRC_FAILED_LOCK, 0, ZEB_SEVERITY_ERROR);
    TerminateNotify->post();
    return;
  }
  if (LockResult locked = commandLock->lock(ZEB_ANCHOR_LOCK_SECONDS); locked == LockBusy) {
    // The subsystem stopped while it held its command slots: they are
    // filled at a later pass, and the anchor lock goes meanwhile.
    ZEB_ERROR(kSendCommands, ZEBRC_FAILED_LOCK, EAGAIN, ZEB_SEVERITY_WARNING);
  } else if (locked != LockTaken) {
    ZEB_ERROR(kSendCommands, ZEBRC_FAILED_LOCK, 0, ZEB_SEVERITY_ERROR);
    failed = true;
  } else {
    if (!get_subsystem_entry(entry_index, 1)) {
      ZEB_ERROR(kSendCommands, ZEBRC_FAILED_SHM_READ, entry_index, ZEB_SEVERITY_ERROR);
      failed = true;
    } else if (!Holds(*subsystem_entry())) {
      // Another subsystem's entry now, or none: its commands are not ours.
      ZEB_ERROR(kSendCommands, ZEBRC_FAILED_TERMINATED, entry_index, ZEB_SEVERITY_WARNING);
    } else if (SubsystemEntry* e = subsystem_entry(); e->NumCommands > ZEB_COMMAND_SLOTS) {
      // The subsystem wrote a count that names no slot: nothing is moved.
      ZEB_ERROR(kSendCommands, ZEBRC_FAILED_SHM_READ, e->NumCommands, ZEB_SEVERITY_WARNING);
    } else {
      uint32_t moved = 0;
      while (e->NumCommands < ZEB_COMMAND_SLOTS) {
        auto* item = SingleUserItem::Of(commandList.First());
        if (item == nullptr) break;
        memcpy(&e->commands[e->NumCommands], item->data, sizeof(ZebCommand));
        ++e->NumCommands;
        ++moved;
        delete item;
      }
      if (moved != 0)
        put_subsystem_entry(entry_index);
      else
        ZEB_FLOW("No commands transfered");
    }
    if (commandLock->unlock() != Unlocked) {
      ZEB_ERROR(kSendCommands, ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
      failed = true;
    }
  }
  if (anchorLock->unlock() != Unlocked) {
    ZEB_ERROR(kSendCommands, ZEBRC_FAILED_UNLOCK, 0, ZEB_SEVERITY_ERROR);
    failed = true;
  }
  if (failed) TerminateNotify->post();
}

void UvoSubsystemAnchor::PurgeCommands(uint32_t owner) {
  for (auto* item = SingleUserItem::Of(commandList.First()); item != nullptr;) {
    auto* next = SingleUserItem::Of(item->Next());
    uint32_t word;
    memcpy(&word, item->data, sizeof word);
    if (word == owner) delete item;
    item = next;
  }
}

int UvoSubsystemAnchor::Matches(const char* name, const char* id) const {
  return strcasecmp(subsystem, name != nullptr ? name : "") == 0 &&
         strcasecmp(subsystemId, id != nullptr ? id : "") == 0;
}

void UvoSubsystemAnchor::Print() const {
  ZEB_FLOW("this = %p", static_cast<const void*>(this));
  ZEB_FLOW("valid = %d", static_cast<int>(valid));
  ZEB_FLOW("reason = %d", static_cast<int>(reason));
  ZEB_FLOW("entry_index = %d", static_cast<int>(entry_index));
  Anchor::Print();
  if (anchorLock) anchorLock->Print();
  queue.Print();
  routerThread.Print();
}
