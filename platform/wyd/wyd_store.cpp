// The toolkit's SQLite store: opening, schema, transactions, statements and
// the recovery of ended owners.
#include "platform/wyd/wyd_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/settings/settings.h"
#include "platform/wyd/wyd_codes.h"

namespace {

// Joined to the folder in Open. In WAL mode SQLite keeps its "-wal" and "-shm" files beside it
// under the same name.
constexpr char kDatabaseName[] = "toolkit.db";

// Run in full at every open, so each entry must be harmless on an existing database. IF NOT EXISTS
// leaves an existing table as it is, so a column added here does not reach databases already made.
// AUTOINCREMENT never reuses an id, so a put_uow or get_uow value cannot come to mean a later unit
// of work.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS queues(name TEXT PRIMARY KEY, depth INTEGER NOT NULL,"
    " remote INTEGER NOT NULL DEFAULT 0, temporary INTEGER NOT NULL DEFAULT 0,"
    " model INTEGER NOT NULL DEFAULT 0, owner_pid INTEGER, owner_start INTEGER)",
    "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " queue TEXT NOT NULL, data BLOB NOT NULL, persistent INTEGER NOT NULL,"
    " msg_id BLOB, correl BLOB, put_uow INTEGER, get_uow INTEGER)",
    "CREATE INDEX IF NOT EXISTS messages_by_queue ON messages(queue, id)",
    // What commits and rollbacks look up: the few rows of one unit of work.
    "CREATE INDEX IF NOT EXISTS messages_by_put_uow ON messages(put_uow)"
    " WHERE put_uow IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS messages_by_get_uow ON messages(get_uow)"
    " WHERE get_uow IS NOT NULL",
    "CREATE TABLE IF NOT EXISTS uows(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " pid INTEGER NOT NULL, start INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS servers(name TEXT PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS requests(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " server TEXT NOT NULL, call_type INTEGER NOT NULL, record INTEGER NOT NULL,"
    " application TEXT NOT NULL, element_type INTEGER NOT NULL, service TEXT NOT NULL,"
    " msg BLOB, data BLOB NOT NULL, tag BLOB NOT NULL, workflow BLOB NOT NULL,"
    " theme_id BLOB NOT NULL, seconds INTEGER NOT NULL, millis INTEGER NOT NULL,"
    " taken INTEGER NOT NULL DEFAULT 0, put_uow INTEGER)",
    "CREATE INDEX IF NOT EXISTS requests_by_put_uow ON requests(put_uow)"
    " WHERE put_uow IS NOT NULL",
    "CREATE TABLE IF NOT EXISTS puts(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " call TEXT NOT NULL, sender TEXT NOT NULL, target TEXT NOT NULL, options INTEGER NOT NULL,"
    " sync INTEGER NOT NULL, data BLOB NOT NULL, tag BLOB NOT NULL, reason INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS rules(target TEXT PRIMARY KEY, reason INTEGER NOT NULL,"
    " secondary INTEGER NOT NULL)",
};

// Ending unit of work ?1: a commit makes its puts visible and its gets
// final; a rollback does the opposite.
constexpr const char* kCommitUow[] = {
    "DELETE FROM messages WHERE get_uow = ?1",
    "UPDATE messages SET put_uow = NULL WHERE put_uow = ?1",
    "UPDATE requests SET put_uow = NULL WHERE put_uow = ?1",
};
// A message both put and got by unit 7 carries 7 in both columns: here the first statement deletes
// it as a put that never happened, and on commit the get_uow delete removes it as consumed. Either
// way no row keeps the ended unit's id.
constexpr const char* kRollbackUow[] = {
    "DELETE FROM messages WHERE put_uow = ?1",
    "UPDATE messages SET get_uow = NULL WHERE get_uow = ?1",
    "DELETE FROM requests WHERE put_uow = ?1",
};

// WYD_BUSY_WAIT, read once.
std::chrono::milliseconds BusyWait() {
  static const std::chrono::milliseconds wait(SettingNumber("WYD_BUSY_WAIT"));
  return wait;
}

// A database that another connection holds is waited for in short sleeps,
// up to BusyWait from the first attempt of this wait; then SQLite gives the
// call SQLITE_BUSY. since is the store's start of the current wait.
int WaitWhileBusy(void* since, int attempt) {
  // Points at the store's busySince_. SQLite restarts attempt at 0 for each new wait, which
  // restarts the clock.
  auto& start = *static_cast<std::chrono::steady_clock::time_point*>(since);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) start = now;
  // Returning 0 tells SQLite to give up. With a wait of 0 the first attempt already ends here,
  // since now equals start.
  if (now - start >= BusyWait()) return 0;
  // Attempts 0 to 9 sleep 1 ms each so that short holds cost little; later ones sleep 5 ms to poll
  // less often.
  std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 1 : 5));
  return 1;
}

// The reason for a failed database call.
uint32_t ReasonOf(int code) {
  // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, gives
  // 5, which is SQLITE_BUSY.
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? WYD_RC_BUSY : WYD_RC_STORAGE;
}

// For SQL without parameters or wanted rows. SQLite's message is freed before the throw, and only
// the code travels on.
void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) throw WydStoreError{rc};
}

// Field 22 of /proc/PID/stat: the process's start in clock ticks since boot.
int64_t StartOf(int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Counting starts at 3 because the pid and the command name, fields 1 and 2, were cut off above;
  // the first word read is the process state.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtoll(field.c_str(), nullptr, 10);
  }
  return 0;
}

}  // namespace

// Takes the start time through the same StartOf that Alive uses, so the stored and the later value
// compare exactly.
WydOwner WydOwner::Self() {
  WydOwner self;
  self.pid = getpid();
  self.start = StartOf(self.pid);
  return self;
}

// Signal 0 sends nothing and only tests for the process. A failure other than ESRCH, such as EPERM
// for another user's process, still means that it exists, so the start time decides. A reused pid
// has a different start and counts as ended.
bool WydOwner::Alive() const {
  if (pid <= 0) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  return StartOf(pid) == start;
}

// If preparing fails, the destructor does not run, but SQLite then leaves stmt_ null, so nothing
// is left to finalize.
WydStatement::WydStatement(sqlite3* db, const char* sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  if (rc != SQLITE_OK) throw WydStoreError{rc};
}

WydStatement::~WydStatement() { sqlite3_finalize(stmt_); }

// Parameter indexes start at 1, while the column indexes of the readers below start at 0.
// Returning the statement lets binds be chained into Run.
WydStatement& WydStatement::Bind(int index, int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) throw WydStoreError{rc};
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before Step.
WydStatement& WydStatement::Bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw WydStoreError{rc};
  return *this;
}

WydStatement& WydStatement::BindBlob(int index, const void* data, size_t length) {
  // SQLite binds NULL for a null pointer, which the NOT NULL blob columns would refuse. An empty
  // blob therefore gets a real address with length 0.
  static const char kEmpty = 0;
  int rc = sqlite3_bind_blob64(stmt_, index, length != 0 ? data : &kEmpty, length,
                               SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw WydStoreError{rc};
  return *this;
}

WydStatement& WydStatement::BindNull(int index) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) throw WydStoreError{rc};
  return *this;
}

// SQLITE_BUSY and constraint failures also arrive as exceptions, so false means only that the
// statement has finished.
bool WydStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw WydStoreError{rc};
}

void WydStatement::Run() {
  while (Step()) {
  }
}

// Needed before binding again, as SQLite refuses a bind on a statement that was stepped and not
// reset. The reset alone keeps the old values, so they are cleared too.
void WydStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// A NULL column reads as 0; RecoverEnded relies on this for queues without an owner.
int64_t WydStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string WydStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                         : std::string();
}

// SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back
// empty; IsNull tells them apart.
std::string WydStatement::Blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  size_t length = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  return data != nullptr ? std::string(static_cast<const char*>(data), length) : std::string();
}

bool WydStatement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

WydStore::WydStore(std::string folder, sqlite3* db) : folder_(std::move(folder)), db_(db) {}

// Statements must be finalized before this, because sqlite3_close refuses to close a connection
// that still has some.
WydStore::~WydStore() { sqlite3_close(db_); }

std::unique_ptr<WydStore> WydStore::Open(const std::string& folder, std::string* error,
                                         uint32_t* reason) {
  uint32_t unused = 0;
  if (reason == nullptr) reason = &unused;
  *reason = WYD_RC_UNAVAILABLE;
  const std::string path = folder + "/" + kDatabaseName;
  // The file is made here so that it gets mode 0660 (the journal files
  // follow the database's mode).
  int fd = wydCreateFile(path, O_RDWR);
  if (fd < 0) {
    *error = path + ": " + strerror(errno);
    return nullptr;
  }
  // Closed before SQLite opens the path: closing any descriptor of a file drops the process's
  // POSIX locks on it, including those SQLite would hold by then.
  close(fd);
  sqlite3* db = nullptr;
  // SQLITE_OPEN_CREATE is not needed, since the file exists by now and SQLite takes an empty file
  // as an empty database.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) {
    *error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // A failed open can still hand back a connection that must be closed; closing null does
    // nothing.
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<WydStore> store(new WydStore(folder, db));
  // Installed before the first statement, because even the switch to WAL can meet a held database.
  // SQLite keeps the address of busySince_, so the store must stay where it is in memory.
  sqlite3_busy_handler(db, WaitWhileBusy, &store->busySince_);
  try {
    Exec(db, "PRAGMA journal_mode=WAL");
    // In WAL mode FULL syncs the log at each commit, so a successful commit is on disk. The
    // setting belongs to the connection and must be made at every open.
    Exec(db, "PRAGMA synchronous=FULL");
    uint32_t failed = store->Transaction([](sqlite3* db) {
      for (const char* sql : kSchema) Exec(db, sql);
      // The two model queues are seeded at every open; OR IGNORE keeps rows that already exist,
      // with whatever depth they have.
      WydStatement model(db,
                         "INSERT OR IGNORE INTO queues(name, depth, temporary, model) "
                         "VALUES(?, ?, ?, 1)");
      model.Bind(1, WYD_MODEL_PERMANENT).Bind(2, WYD_DEFAULT_DEPTH).Bind(3, 0).Run();
      model.Reset();
      model.Bind(1, WYD_MODEL_TEMPORARY).Bind(2, WYD_DEFAULT_DEPTH).Bind(3, 1).Run();
      return 0u;
    });
    if (failed != 0) {
      if (failed == WYD_RC_BUSY) *reason = WYD_RC_BUSY;
      *error = path + ": " + wydReasonText(failed);
      return nullptr;
    }
  } catch (const WydStoreError& failure) {
    if (ReasonOf(failure.code) == WYD_RC_BUSY) *reason = WYD_RC_BUSY;
    *error = path + ": " + sqlite3_errstr(failure.code);
    return nullptr;
  }
  return store;
}

// *reason has meaning only when the result is null: a successful first open also leaves
// WYD_RC_UNAVAILABLE in it. A failed open leaves store null, which is what makes the next call try
// again.
WydStore* WydStore::Process(uint32_t* reason) {
  static std::mutex opening;
  // Never destroyed: handles still open at exit are ended through it.
  static WydStore* store = nullptr;
  std::lock_guard<std::mutex> hold(opening);
  if (store != nullptr) return store;
  *reason = WYD_RC_UNAVAILABLE;
  std::string folder = wydDataFolder();
  std::string error;
  if (!folder.empty()) store = Open(folder, &error, reason).release();
  return store;
}

uint32_t WydStore::Transaction(const std::function<uint32_t(sqlite3*)>& body) {
  // The mutex is not recursive, so body must work on the connection it is given and not call
  // Transaction on the same store.
  std::lock_guard<std::mutex> hold(lock_);
  try {
    // IMMEDIATE takes the write lock at once, so waiting for other connections happens before body
    // runs rather than at its first write.
    Exec(db_, "BEGIN IMMEDIATE");
  } catch (const WydStoreError& failure) {
    return ReasonOf(failure.code);
  }
  uint32_t reason = WYD_RC_STORAGE;
  try {
    reason = body(db_);
    if (reason == 0) {
      Exec(db_, "COMMIT");
      return 0;
    }
  } catch (const WydStoreError& failure) {
    reason = ReasonOf(failure.code);
  }
  // A failed commit may have ended the transaction already.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return reason;
}

std::span<const char* const> WydStore::EndUowStatements(bool commit) {
  if (commit) return kCommitUow;
  return kRollbackUow;
}

void WydStore::EndUow(sqlite3* db, int64_t uow, bool commit, bool forget) {
  for (const char* sql : EndUowStatements(commit)) WydStatement(db, sql).Bind(1, uow).Run();
  if (forget) WydStatement(db, "DELETE FROM uows WHERE id = ?").Bind(1, uow).Run();
}

void WydStore::RecoverEnded(sqlite3* db) {
  // Ids are collected first and the deletes run after the loop, so the uows table does not change
  // under the open SELECT.
  WydStatement uows(db, "SELECT id, pid, start FROM uows");
  std::vector<int64_t> ended;
  while (uows.Step()) {
    WydOwner owner{uows.Int(1), uows.Int(2)};
    if (!owner.Alive()) ended.push_back(uows.Int(0));
  }
  for (int64_t id : ended) EndUow(db, id, false, true);
  // Without model = 0 the seeded temporary model would match too; its owner columns are NULL, read
  // as pid 0, and so it would be dropped as ended.
  WydStatement temporaries(
      db, "SELECT name, owner_pid, owner_start FROM queues WHERE temporary = 1 AND model = 0");
  std::vector<std::string> gone;
  while (temporaries.Step()) {
    WydOwner owner{temporaries.Int(1), temporaries.Int(2)};
    if (!owner.Alive()) gone.push_back(temporaries.Text(0));
  }
  WydStatement dropMessages(db, "DELETE FROM messages WHERE queue = ?");
  WydStatement dropQueue(db, "DELETE FROM queues WHERE name = ?");
  for (const std::string& name : gone) {
    dropMessages.Bind(1, name).Run();
    dropMessages.Reset();
    dropQueue.Bind(1, name).Run();
    dropQueue.Reset();
  }
}

int wydCreateFile(const std::string& path, int access) {
  const int flags = access | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  // O_EXCL makes success mean that this call created the file, so the mode is set only by the
  // creator and an existing file keeps its own.
  int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0660);
  if (fd >= 0) {
    // The group shares the store whatever the creator's umask.
    fchmod(fd, 0660);
    return fd;
  }
  // On failure errno is left for the caller, and Open puts it in its error text.
  return errno == EEXIST ? open(path.c_str(), flags) : -1;
}

std::string wydDataFolder() {
  return SettingText("WYDDATADIR", "");
}

// With a scale of 10, 1000 ms becomes 100. The cast drops the fraction, so 5 ms becomes 0.
int64_t wydScaledWait(int64_t ms) {
  return static_cast<int64_t>(static_cast<double>(ms) / SettingScale("WYD_TIME_SCALE"));
}
