// A lock on the toolkit stand-in's SQLite store held by the test process, as
// another program on the host would hold it: a write transaction (the
// store's other writers wait) or the exclusive locking mode (every other
// connection waits, readers too; it can be taken only while no other
// process has the store open).
#ifndef ZEB_TESTS_SUPPORT_STORE_LOCK_H_
#define ZEB_TESTS_SUPPORT_STORE_LOCK_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

class StoreLock {
 public:
  enum Kind { kWriteTransaction, kExclusiveMode };

  StoreLock(const std::string& database, Kind kind) {
    EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    if (kind == kExclusiveMode) Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec("BEGIN EXCLUSIVE");
    // A write takes the exclusive locking mode's lock on the file at once.
    if (kind == kExclusiveMode) Exec("CREATE TABLE IF NOT EXISTS held(x)");
  }
  ~StoreLock() {
    Exec("ROLLBACK");
    sqlite3_close(db_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  void Exec(const char* sql) {
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
  }

  sqlite3* db_ = nullptr;
};

#endif  // ZEB_TESTS_SUPPORT_STORE_LOCK_H_
