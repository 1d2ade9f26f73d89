// The toolkit's store: one SQLite database in the data folder (WAL, mode
// 0660) holding the storage queues and their messages, units of work, known
// servers and their requests, recorded puts and failure rules.
//
// Each call runs in one immediate transaction: it is stored whole or not at
// all. A database that another connection holds is waited for up to
// WYD_BUSY_WAIT milliseconds, then the call fails with WYD_RC_BUSY.
// Statements take names and data only as bound parameters.
#ifndef ZEB_PLATFORM_WYD_WYD_STORE_H_
#define ZEB_PLATFORM_WYD_WYD_STORE_H_

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

// A process as an owner of units of work and temporary queues: its pid and
// its start time, so that a reused pid is not taken for a dead owner.
struct WydOwner {
  int64_t pid = 0;
  int64_t start = 0;
  static WydOwner Self();
  bool Alive() const;
};

// One prepared statement; failures throw WydStoreError.
class WydStatement {
 public:
  WydStatement(sqlite3* db, const char* sql);
  ~WydStatement();
  WydStatement(const WydStatement&) = delete;
  WydStatement& operator=(const WydStatement&) = delete;

  WydStatement& Bind(int index, int64_t value);
  WydStatement& Bind(int index, std::string_view text);
  WydStatement& BindBlob(int index, const void* data, size_t length);
  WydStatement& BindNull(int index);
  // True while a row is available.
  bool Step();
  // Runs to the end.
  void Run();
  void Reset();

  int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;  // bytes
  bool IsNull(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

struct WydStoreError {
  int code;  // SQLite's result code
};

class WydStore {
 public:
  // Opens the store in folder, making the folder's database and schema
  // when missing. Null with *error set on failure, and *reason when given:
  // WYD_RC_BUSY when another connection held the database too long, else
  // WYD_RC_UNAVAILABLE.
  static std::unique_ptr<WydStore> Open(const std::string& folder, std::string* error,
                                        uint32_t* reason = nullptr);

  // The process's store from WYDDATADIR, opened at first use. Null with
  // *reason set when the setting is missing or the store cannot be opened
  // (a later call tries again).
  static WydStore* Process(uint32_t* reason);

  ~WydStore();
  WydStore(const WydStore&) = delete;
  WydStore& operator=(const WydStore&) = delete;

  // Runs body in one immediate transaction under the process's lock. body
  // returns a reason: 0 commits, anything else rolls back and is returned.
  // A database failure rolls back and gives WYD_RC_STORAGE, or WYD_RC_BUSY
  // when the database stayed held by another connection.
  uint32_t Transaction(const std::function<uint32_t(sqlite3*)>& body);

  // Commits or rolls back unit of work uow; with forget its record goes
  // too. Runs inside a transaction. Each statement finds the unit's rows
  // through an index, so the cost does not grow with the store.
  static void EndUow(sqlite3* db, int64_t uow, bool commit, bool forget);
  // The statements EndUow runs, each with the unit of work as ?1.
  static std::span<const char* const> EndUowStatements(bool commit);

  // Undoes the units of work and removes the temporary queues of owners
  // that have ended. Runs inside a transaction.
  static void RecoverEnded(sqlite3* db);

  const std::string& folder() const { return folder_; }

 private:
  WydStore(std::string folder, sqlite3* db);

  std::string folder_;
  sqlite3* db_;
  std::mutex lock_;
  std::chrono::steady_clock::time_point busySince_;  // start of the current wait for the database
};

// Opens path (access O_RDWR, O_WRONLY | O_APPEND, ...), creating it with
// mode 0660 when missing; never through a symbolic link. -1 on failure.
int wydCreateFile(const std::string& path, int access);

// The data folder (WYDDATADIR); empty when unset.
std::string wydDataFolder();

// A wait of ms milliseconds shortened by WYD_TIME_SCALE.
int64_t wydScaledWait(int64_t ms);

#endif  // ZEB_PLATFORM_WYD_WYD_STORE_H_
