// The manager of one attribute table: the framework asks it for a table
// object (the table's agent) per request; it also pushes rows into every live
// object of the table at once. ZebRegisterTable makes the table's one manager
// and registers it with the framework.
#ifndef ZEB_TABLES_FAMILY_ZEB_TABLE_MANAGER_H_
#define ZEB_TABLES_FAMILY_ZEB_TABLE_MANAGER_H_

#include <mutex>
#include <new>

#include "platform/jol/table_manager.h"
#include "tables/family/zeb_table_base.h"

template <class Family>
class ZebTableManager : public TableManager {
 public:
  using Row = typename Family::Row;

  ZebTableManager(const char* application, const char* table) : TableManager(application, table) {}

  // A new agent of the table for the request; the framework deletes it when
  // the request ends.
  qnuvo* CreateQnuvo(RequestDetail* request, ContextInfo* context) override {
    return new (std::nothrow) typename Family::Agent(request, context, this);
  }

  // AddDataToEvent on the table's manager; 0 before the table is registered.
  static int EventArrived(Row* rows, int n) {
    return static_manager != nullptr ? static_manager->AddDataToEvent(rows, n) : 0;
  }

  // Pushes rows into every live object of the table, each taken from its
  // request for the push so that no sample of it runs meanwhile, and
  // dispatched to its readers. Returns the last non-zero Dispatch result,
  // else 0.
  int AddDataToEvent(Row* rows, int n) {
    int kept = 0;
    std::lock_guard<TableManager> hold(*this);
    QnuvoListIter next(LiveObjects());
    for (qnuvo* object = next.Next(); object != nullptr; object = next.Next()) {
      if (object->UseHandle(object->Handle()) != 0) continue;
      static_cast<ZebTableBase<Family>*>(object)->AddData(rows, n);
      if (int result = object->Dispatch(); result != 0) kept = result;
      object->ClearCount();
      object->Drop();
    }
    return kept;
  }

  // The table's manager once ZebRegisterTable has made it, else null.
  static inline ZebTableManager* static_manager = nullptr;
};

// Makes the manager of the table Family (once) and registers it: the
// registration's result, or ZEB_TABLE_NO_MANAGER.
template <class Family>
unsigned ZebRegisterTable() {
  using Manager = ZebTableManager<Family>;
  if (Manager::static_manager == nullptr)
    Manager::static_manager = new (std::nothrow) Manager(ZEB_TABLE_APPLICATION, Family::kTable);
  if (Manager::static_manager == nullptr) return ZEB_TABLE_NO_MANAGER;
  return static_cast<unsigned>(TableManager::RegisterWithManager(Manager::static_manager));
}

#endif  // ZEB_TABLES_FAMILY_ZEB_TABLE_MANAGER_H_
