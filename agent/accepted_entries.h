// The agent's own copy of each registration that it accepted, by table and
// entry: a platform process's (application entry) or a platform
// subsystem's (subsystem entry). Any process of the agent's group can write
// the tables: the words of an active entry that say whose it is (its flags,
// its registration time and the registration record, or the subsystem's
// names) are restored from the copy, so that a changed word neither has the
// process register a second time, nor keeps a subsystem's commands from it,
// nor leaves the entry held for nobody when the registration ends. The
// copies are read and restored under the anchor lock.
#ifndef ZEB_AGENT_ACCEPTED_ENTRIES_H_
#define ZEB_AGENT_ACCEPTED_ENTRIES_H_

#include <cstdint>

#include "foundation/sysv/zeb_anchor.h"
#include "foundation/sysv/zeb_common_area.h"

// Keeps the registration that owner (an entry's anchor) accepted in entry
// index, as it accepted it.
void KeepAcceptedEntry(uint32_t index, const void* owner, const WYDTIMESTAMP& registered,
                       const InlineServiceInfo& info);
void KeepAcceptedEntry(uint32_t index, const void* owner, const WYDTIMESTAMP& registered,
                       const SubsystemData& data);

// Forgets the copy of entry index of table when it is owner's (the entry
// was freed), or whoever's when owner is null (the entry holds a new claim).
void DropAcceptedEntry(EntryTable table, uint32_t index, const void* owner);

// Restores entry e, at index of the table that anchor sees, from the copy
// of owner's registration, reporting each word restored to anchor
// (ReportRepair). True when e holds that registration afterwards; false
// when there is no copy of owner's, or the entry holds a new claim (its
// flags say so, and it names another registration): that copy is dropped.
bool RestoreAcceptedEntry(Anchor& anchor, uint32_t index, ApplicationEntry& e, const void* owner);
bool RestoreAcceptedEntry(Anchor& anchor, uint32_t index, SubsystemEntry& e, const void* owner);

// RestoreAcceptedEntry of every copy of both tables, whoever's.
void RestoreAcceptedEntries(Anchor& anchor);

#endif  // ZEB_AGENT_ACCEPTED_ENTRIES_H_
