// The router sweep at shutdown. A router owns its entry from the moment the
// agent flags it OldInlineService until the router frees it; it publishes
// the entry's queue objects (reader Notify, queue lock, segment) in the
// entry and removes them, with their key files, after freeing the entry.
// So a router has ended its work once its entry is free and the key files
// it published are gone.
#include "agent/zeb_router_sweep.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/init_anchor.h"
#include "foundation/zeb_error.h"
#include "foundation/zeb_lock.h"
#include "foundation/zeb_notify.h"
#include "foundation/zeb_trace.h"

ZEB_TRACE_UNIT("ZEB.agent.sweep")

namespace {

constexpr auto kPause = std::chrono::milliseconds(10);

// An entry that a router serves, as the area shows it.
struct ServedEntry {
  int32_t index;
  EventInfo reader;  // published reader Notify; empty key file while the router starts
  std::vector<std::string> keyFiles;
};

std::string KeyFileOf(const KeyRecord& key) {
  return std::string(key.KeyFile, strnlen(key.KeyFile, sizeof key.KeyFile));
}

// The served entries of the application table, read under the anchor lock.
bool ReadServedEntries(InitAnchor* anchor, Lock& anchorLock, std::vector<ServedEntry>* served) {
  if (anchorLock.lock() != 0) return false;
  std::vector<int32_t> active;
  bool ok = anchor->get_uvo() && anchor->ActiveEntries(ApplicationTable, &active) == 0;
  for (size_t k = 0; ok && k < active.size(); ++k) {
    ok = anchor->get_entry(static_cast<unsigned long>(active[k]), 0) != 0;
    const ApplicationEntry* entry = ok ? anchor->entry() : nullptr;
    if (entry == nullptr || (entry->flags & OldInlineService) == 0) continue;
    ServedEntry item{active[k], entry->dq_events[0], {}};
    for (const KeyRecord* key : {&entry->dq_events[0].key, &entry->dq_lock.key,
                                 &entry->dq_shm_info.key})
      if (std::string file = KeyFileOf(*key); !file.empty()) item.keyFiles.push_back(file);
    served->push_back(item);
  }
  anchor->put_uvo();
  return anchorLock.unlock() == 1 && ok;
}

void RaiseTerminate(const ServedEntry& entry) {
  ZEB_FLOW("Ending the router of index %d", static_cast<int>(entry.index));
  Notify reader(&entry.reader);
  unsigned long error = 0;
  if (reader.Valid(error)) reader.raiseTerminate();
}

bool AnyExists(const std::set<std::string>& files) {
  for (const std::string& file : files)
    if (access(file.c_str(), F_OK) == 0) return true;
  return false;
}

}  // namespace

void JoinRemainingRouters(InitAnchor* anchor) {
  ZEB_ENTRY("JoinRemainingRouters");
  if (anchor == nullptr) return;
  Lock anchorLock(&anchor->uvo()->anchor_lock);
  unsigned long error = 0;
  if (!anchorLock.Valid(error)) {
    ZEB_ERROR("JoinRemainingRouters", ZEBRC_FAILED_LOCK_CREATE, error, ZEB_SEVERITY_ERROR);
    return;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(ZEB_ROUTER_SWEEP_SECONDS);
  std::set<std::string> raised;     // reader Notifies whose terminate was raised
  std::set<std::string> published;  // key files of every served entry seen
  for (;;) {
    std::vector<ServedEntry> served;
    if (!ReadServedEntries(anchor, anchorLock, &served)) {
      ZEB_ERROR("JoinRemainingRouters", ZEBRC_FAILED_SHM_READ, 0, ZEB_SEVERITY_ERROR);
      return;
    }
    for (const ServedEntry& entry : served) {
      published.insert(entry.keyFiles.begin(), entry.keyFiles.end());
      std::string reader = KeyFileOf(entry.reader.key);
      if (!reader.empty() && raised.insert(reader).second) RaiseTerminate(entry);
    }
    if (served.empty() && !AnyExists(published)) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ZEB_ERROR("JoinRemainingRouters", ZEBRC_FAILED_TERMINATED, served.size(),
                ZEB_SEVERITY_ERROR);
      return;
    }
    std::this_thread::sleep_for(kPause);
  }
}
