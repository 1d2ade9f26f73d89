// The agent's copies of the registrations that it accepted.
#include "agent/accepted_entries.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.accepted")

namespace {

struct AcceptedCopy {
  const void* owner;
  WYDTIMESTAMP registered;
  // The registration record, or the subsystem's names.
  std::vector<unsigned char> identity;
};

using EntryKey = std::pair<EntryTable, uint32_t>;
using CopyMap = std::map<EntryKey, AcceptedCopy>;

struct AcceptedCopies {
  std::mutex mutex;
  CopyMap byEntry;
};

AcceptedCopies& Copies() {
  static AcceptedCopies* copies = new AcceptedCopies;  // kept until the process ends
  return *copies;
}

// The words of an entry that say whose it is, as its table lays them out,
// and the names under which their repairs are counted
// (agent/area_repair_log.cpp).
struct EntryWords {
  uint32_t& flags;
  WYDTIMESTAMP& registered;
  unsigned char* identity;
  size_t identitySize;
  uint32_t held;     // the flag of an entry that the agent took over
  uint32_t claimed;  // the flag of a new claim
  const char* flagsWord;
  const char* registeredWord;
  const char* identityWord;
  const char* entryKind;
  // The identity names the registration (a process by pid and start time,
  // a subsystem by its names).
  bool (*sameIdentity)(const unsigned char* inEntry, const unsigned char* kept);
};

EntryWords WordsOf(ApplicationEntry& e) {
  return {e.flags,
          e.registered,
          reinterpret_cast<unsigned char*>(&e.info),
          sizeof e.info,
          OldInlineService,
          NewInlineService,
          "flags",
          "registered",
          "info",
          "active entry",
          [](const unsigned char* inEntry, const unsigned char* kept) {
            InlineServiceInfo entryInfo;
            InlineServiceInfo keptInfo;
            memcpy(static_cast<void*>(&entryInfo), inEntry, sizeof entryInfo);
            memcpy(static_cast<void*>(&keptInfo), kept, sizeof keptInfo);
            return entryInfo.process.IsIdSame(&keptInfo.process) != 0;
          }};
}

EntryWords WordsOf(SubsystemEntry& e) {
  return {e.flags,
          e.registered,
          reinterpret_cast<unsigned char*>(&e.subsystem_data),
          sizeof e.subsystem_data,
          OldSubsystem,
          NewSubsystem,
          "subsystem flags",
          "subsystem registered",
          "subsystem_data",
          "active subsystem entry",
          [](const unsigned char* inEntry, const unsigned char* kept) {
            return memcmp(inEntry, kept, sizeof(SubsystemData)) == 0;
          }};
}

// Copies a word back into the entry when it differs, and reports it.
void RestoreWord(Anchor& anchor, uint32_t index, const EntryWords& words, const char* word,
                 void* inEntry, const void* kept, size_t size) {
  if (memcmp(inEntry, kept, size) == 0) return;
  memcpy(inEntry, kept, size);
  char detail[144];
  snprintf(detail, sizeof detail,
           "ZEBRC_FAILED_SHM_READ %s of %s %u changed by another process; restored", word,
           words.entryKind, index);
  anchor.ReportRepair(word, detail);
}

// With the copies' lock held.
bool Restore(Anchor& anchor, uint32_t index, const EntryWords& words, CopyMap::iterator copy) {
  AcceptedCopy& kept = copy->second;
  // Only the agent frees an accepted entry, and it drops the copy as it
  // does: a claim of another registration follows lists that another
  // process damaged, and that registration is the entry's now.
  if ((words.flags & words.claimed) != 0 &&
      !(TimeEqual(&words.registered, &kept.registered) &&
        words.sameIdentity(words.identity, kept.identity.data()))) {
    ZEB_FLOW("%s %u claimed anew; its former registration is forgotten", words.entryKind, index);
    Copies().byEntry.erase(copy);
    return false;
  }
  RestoreWord(anchor, index, words, words.flagsWord, &words.flags, &words.held, sizeof words.held);
  RestoreWord(anchor, index, words, words.registeredWord, &words.registered, &kept.registered,
              sizeof kept.registered);
  RestoreWord(anchor, index, words, words.identityWord, words.identity, kept.identity.data(),
              words.identitySize);
  return true;
}

void Keep(EntryKey key, const void* owner, const WYDTIMESTAMP& registered, const void* identity,
          size_t size) {
  AcceptedCopies& copies = Copies();
  std::lock_guard<std::mutex> hold(copies.mutex);
  AcceptedCopy& copy = copies.byEntry[key];
  copy.owner = owner;
  copy.registered = registered;
  const auto* bytes = static_cast<const unsigned char*>(identity);
  copy.identity.assign(bytes, bytes + size);
}

template <class Entry>
bool RestoreOwners(Anchor& anchor, EntryTable table, uint32_t index, Entry& e, const void* owner) {
  AcceptedCopies& copies = Copies();
  std::lock_guard<std::mutex> hold(copies.mutex);
  auto copy = copies.byEntry.find({table, index});
  if (copy == copies.byEntry.end() || copy->second.owner != owner) return false;
  return Restore(anchor, index, WordsOf(e), copy);
}

}  // namespace

void KeepAcceptedEntry(uint32_t index, const void* owner, const WYDTIMESTAMP& registered,
                       const InlineServiceInfo& info) {
  Keep({ApplicationTable, index}, owner, registered, &info, sizeof info);
}

void KeepAcceptedEntry(uint32_t index, const void* owner, const WYDTIMESTAMP& registered,
                       const SubsystemData& data) {
  Keep({SubsystemTable, index}, owner, registered, &data, sizeof data);
}

void DropAcceptedEntry(EntryTable table, uint32_t index, const void* owner) {
  AcceptedCopies& copies = Copies();
  std::lock_guard<std::mutex> hold(copies.mutex);
  auto copy = copies.byEntry.find({table, index});
  if (copy != copies.byEntry.end() && (owner == nullptr || copy->second.owner == owner))
    copies.byEntry.erase(copy);
}

bool RestoreAcceptedEntry(Anchor& anchor, uint32_t index, ApplicationEntry& e, const void* owner) {
  return RestoreOwners(anchor, ApplicationTable, index, e, owner);
}

bool RestoreAcceptedEntry(Anchor& anchor, uint32_t index, SubsystemEntry& e, const void* owner) {
  return RestoreOwners(anchor, SubsystemTable, index, e, owner);
}

void RestoreAcceptedEntries(Anchor& anchor) {
  AcceptedCopies& copies = Copies();
  std::lock_guard<std::mutex> hold(copies.mutex);
  for (auto copy = copies.byEntry.begin(); copy != copies.byEntry.end();) {
    const auto [table, index] = copy->first;
    auto next = std::next(copy);
    if (table == ApplicationTable && anchor.get_entry(index, 0))
      Restore(anchor, index, WordsOf(*anchor.entry()), copy);
    else if (table == SubsystemTable && anchor.get_subsystem_entry(index, 0))
      Restore(anchor, index, WordsOf(*anchor.subsystem_entry()), copy);
    copy = next;
  }
}
