// The subnode registry.
#include "platform/jol/uvo_subnode.h"

#include <cstring>
#include <map>
#include <mutex>

#include "platform/jol/jol_codes.h"

namespace {

// Collects subnode registrations and removals in a queue and applies them to the map when
// UVO_Subnode_SendRequest is called. Until then ListSubnodes does not show them. One mutex guards
// both queue and map.
constexpr size_t kMostQueued = 4096;

// For a removal only info.name matters.
struct Change {
  bool add;
  jol::SubnodeInfo info;
};

struct Registry {
  std::mutex mutex;
  std::vector<Change> queued;
  std::map<std::string, jol::SubnodeInfo> subnodes;
};

Registry& TheRegistry() {
  static Registry& registry = *new Registry;  // outlives static managers
  return registry;
}

bool Fits(const char* text, size_t most) {
  // Looks at one character past the limit at most: with a limit of 32, a text of 33 or more yields
  // 33 and fails.
  return text && strnlen(text, most + 1) <= most;
}

int Queue(Change change) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  // A full queue refuses changes until it is sent or cleared.
  if (registry.queued.size() >= kMostQueued) return JOL_BAD_ARGUMENT;
  registry.queued.push_back(std::move(change));
  return JOL_OK;
}

}  // namespace

int UVO_Subnode_Register(const char* name, const char* affinity,
                         const char* product, const char* version) {
  if (!Fits(name, 32) || !*name || !Fits(affinity, 64) || !Fits(product, 8) ||
      !Fits(version, 16))
    return JOL_BAD_ARGUMENT;
  return Queue({true, {name, affinity, product, version}});
}

int UVO_Subnode_Deregister(const char* name) {
  if (!Fits(name, 32) || !*name) return JOL_BAD_ARGUMENT;
  return Queue({false, {name, "", "", ""}});
}

int UVO_Subnode_SendRequest() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  // Applied in queue order: adding and then removing a name leaves it absent, the reverse leaves
  // it present. Adding a known name replaces its entry.
  for (Change& change : registry.queued) {
    if (change.add)
      registry.subnodes[change.info.name] = std::move(change.info);
    else
      registry.subnodes.erase(change.info.name);
  }
  registry.queued.clear();
  return JOL_OK;
}

namespace jol {

std::vector<SubnodeInfo> ListSubnodes() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  std::vector<SubnodeInfo> list;
  // The map yields the subnodes sorted by name.
  for (const auto& entry : registry.subnodes) list.push_back(entry.second);
  return list;
}

void ClearSubnodes() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  // Unsent changes go too, or a later send would bring them back.
  registry.queued.clear();
  registry.subnodes.clear();
}

}  // namespace jol
