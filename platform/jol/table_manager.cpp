// Table managers and the registry of tables.
#include "platform/jol/table_manager.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/jol/jol_codes.h"
#include "platform/jol/requests.h"
#include "platform/jol/table_info.h"

namespace {

// Keeps the process-wide list of table managers and finds them by table name. RegisterWithManager
// appends to the list, the destructor takes the manager out, and FindTable and RegisteredTables
// read it, each under the registry's mutex. The list owns no manager, so a pointer taken from it
// is good only while that manager lives.
struct Registry {
  std::mutex mutex;
  std::vector<TableManager*> managers;
};

Registry& TheRegistry() {
  static Registry& registry = *new Registry;  // outlives static managers
  return registry;
}

bool SameName(std::string_view a, const char* b) {
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

TableManager::TableManager(const char* application, const char* table)
    : application_(application ? application : ""), table_(table ? table : "") {}

TableManager::~TableManager() {
  {
    // Leaving the list comes first, so that FindTable no longer hands out this manager; the block
    // releases the mutex before the requests are closed.
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    auto& managers = registry.managers;
    managers.erase(std::remove(managers.begin(), managers.end(), this),
                   managers.end());
  }
  jol::CloseRequestsOf(this);
}

void TableManager::Shutdown(unsigned long) { jol::CloseRequestsOf(this); }

unsigned long TableManager::RegisterWithManager(TableManager* manager) {
  if (!manager || manager->table_.empty()) return JOL_BAD_ARGUMENT;
  Registry& registry = TheRegistry();
  // One lock spans the search and the append, so two threads cannot both register the same name.
  std::lock_guard<std::mutex> hold(registry.mutex);
  for (TableManager* known : registry.managers)
    if (known == manager || SameName(known->table_, manager->TableName()))
      return JOL_DUPLICATE_TABLE;
  registry.managers.push_back(manager);
  return JOL_OK;
}

namespace jol {

TableManager* FindTable(std::string_view table) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  for (TableManager* manager : registry.managers)
    if (SameName(table, manager->TableName())) return manager;
  return nullptr;
}

std::vector<TableManager*> RegisteredTables() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.mutex);
  // Returns a copy, so callers walk it without holding the mutex.
  return registry.managers;
}

}  // namespace jol
