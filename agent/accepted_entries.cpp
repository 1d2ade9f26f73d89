// The agent's copies of the registrations that it accepted.
#include "agent/accepted_entries.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "foundation/base/zeb_time.h"
#include "foundation/base/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.accepted")

namespace {

struct AcceptedCopy {
  const void* owner;
  WYDTIMESTAMP registered;
  InlineServiceInfo info;
};

struct AcceptedCopies {
  std::mutex mutex;
  std::map<uint32_t, AcceptedCopy> byIndex;
};

AcceptedCopies& Copies() {
  static AcceptedCopies* copies = new AcceptedCopies;  // kept until the process ends
  return *copies;
}

// Copies a word back into the entry when it differs, and reports it.
void RestoreWord(Anchor& anchor, uint32_t index, const char* word, void* inEntry,
                 const void* kept, size_t size) {
  if (memcmp(inEntry, kept, size) == 0) return;
  memcpy(inEntry, kept, size);
  char detail[128];
  snprintf(detail, sizeof detail,
           "ZEBRC_FAILED_SHM_READ %s of active entry %u changed by another process; restored",
           word, index);
  anchor.ReportRepair(word, detail);
}

// The copy's registration is the one in e: the same process, registered at
// the same time.
bool SameRegistration(const AcceptedCopy& copy, const ApplicationEntry& e) {
  return TimeEqual(&e.registered, &copy.registered) &&
         e.info.process.IsIdSame(&copy.info.process);
}

// With the copies' lock held.
bool Restore(Anchor& anchor, uint32_t index, ApplicationEntry& e,
             std::map<uint32_t, AcceptedCopy>::iterator copy) {
  AcceptedCopy& kept = copy->second;
  // Only the agent frees an accepted entry, and it drops the copy as it
  // does: a claim of another registration follows lists that another
  // process damaged, and that registration is the entry's now.
  if ((e.flags & NewInlineService) != 0 && !SameRegistration(kept, e)) {
    ZEB_FLOW("Entry %u claimed anew; its former registration is forgotten", index);
    Copies().byIndex.erase(copy);
    return false;
  }
  const uint32_t held = OldInlineService;
  RestoreWord(anchor, index, "flags", &e.flags, &held, sizeof held);
  RestoreWord(anchor, index, "registered", &e.registered, &kept.registered, sizeof kept.registered);
  RestoreWord(anchor, index, "info", &e.info, &kept.info, sizeof kept.info);
  return true;
}

}  // namespace

void KeepAcceptedEntry(uint32_t index, const void* owner, const WYDTIMESTAMP& registered,
                       const InlineServiceInfo& info) {
  AcceptedCopies& copies = Copies();
  std::lock_guard<std::mutex> hold(copies.mutex);
  AcceptedCopy& copy = copies.byIndex[index];
  copy.owner = owner;
  copy.registered = registered;
  memcpy(static_cast<void*>(&copy.info), &info, sizeof copy.info);
}

void DropAcceptedEntry(uint32_t index, const void* owner) {
  AcceptedCopies& copies = Copies();
  std::lock_guard<std::mutex> hold(copies.mutex);
  auto copy = copies.byIndex.find(index);
  if (copy != copies.byIndex.end() && (owner == nullptr || copy->second.owner == owner))
    copies.byIndex.erase(copy);
}

bool RestoreAcceptedEntry(Anchor& anchor, uint32_t index, ApplicationEntry& e, const void* owner) {
  AcceptedCopies& copies = Copies();
  std::lock_guard<std::mutex> hold(copies.mutex);
  auto copy = copies.byIndex.find(index);
  if (copy == copies.byIndex.end() || copy->second.owner != owner) return false;
  return Restore(anchor, index, e, copy);
}

void RestoreAcceptedEntries(Anchor& anchor) {
  AcceptedCopies& copies = Copies();
  std::lock_guard<std::mutex> hold(copies.mutex);
  for (auto copy = copies.byIndex.begin(); copy != copies.byIndex.end();) {
    const uint32_t index = copy->first;
    auto next = std::next(copy);
    if (anchor.get_entry(index, 0)) Restore(anchor, index, *anchor.entry(), copy);
    copy = next;
  }
}
