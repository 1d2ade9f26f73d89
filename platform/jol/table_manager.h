// The manager of one table: it makes a table object for each request on the
// table and keeps the table's live objects. A table registers its manager with
// RegisterWithManager; from then on the framework serves requests on it.
#ifndef ZEB_PLATFORM_JOL_TABLE_MANAGER_H_
#define ZEB_PLATFORM_JOL_TABLE_MANAGER_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jol/qnuvo.h"
#include "platform/jol/request_detail.h"

namespace jol {
struct TableInfo;
class RequestDriver;
}

// The live table objects of a table: those of the open requests.
class QnuvoList {
 private:
  friend class QnuvoListIter;
  friend class jol::RequestDriver;
  std::vector<qnuvo*> objects_;
};

// Walks a QnuvoList; the list must not change during the walk (hold the
// manager's lock).
class QnuvoListIter {
 public:
  explicit QnuvoListIter(QnuvoList& list) : list_(list) {}
  // The next object; null after the last.
  qnuvo* Next() {
    return next_ < list_.objects_.size() ? list_.objects_[next_++] : nullptr;
  }

 private:
  QnuvoList& list_;
  size_t next_ = 0;
};

class TableManager {
 public:
  TableManager(const char* application, const char* table);
  // Deregisters the manager and ends its open requests.
  virtual ~TableManager();
  TableManager(const TableManager&) = delete;
  TableManager& operator=(const TableManager&) = delete;

  // Ends every open request of the table (deleting its object); the framework
  // calls it at shutdown with reason 0.
  virtual void Shutdown(unsigned long reason);
  // A new table object for a request; the framework owns it.
  virtual qnuvo* CreateQnuvo(RequestDetail* request, ContextInfo* context) = 0;

  // Registers manager under its table name: 0, JOL_BAD_ARGUMENT for a null
  // manager or empty name, JOL_DUPLICATE_TABLE when the name is taken.
  static unsigned long RegisterWithManager(TableManager* manager);

  // Guard the live objects.
  void lock() { live_mutex_.lock(); }
  void unlock() { live_mutex_.unlock(); }
  QnuvoList& LiveObjects() { return live_; }

  const char* ApplicationName() const { return application_.c_str(); }
  const char* TableName() const { return table_.c_str(); }

 private:
  friend class jol::RequestDriver;

  std::string application_;
  std::string table_;
  std::mutex live_mutex_;
  QnuvoList live_;
  std::mutex describe_mutex_;               // one description at a time
  std::unique_ptr<jol::TableInfo> described_;  // the table's columns, once known
};

namespace jol {

// The registered manager of a table (compared without regard to case), or null.
TableManager* FindTable(std::string_view table);

// The registered managers in registration order.
std::vector<TableManager*> RegisteredTables();

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_TABLE_MANAGER_H_
