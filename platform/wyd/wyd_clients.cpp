// Registration of clients and servers, units of work, the last error and
// the user log.
#include "platform/wyd/wyd_clients.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/settings/settings.h"
#include "platform/wyd/wyd_dir.h"

namespace {

// Keeps the table that maps handle numbers to registered clients and gives the toolkit's calls
// their shared steps: locking, finding a client, running a store transaction and recording the
// outcome. A typical call takes the lock, looks up its handle, runs a body in a transaction and
// ends in wydSucceed or wydFail, which overwrite the calling thread's error block. Uncommitted
// work lives in the SQLite store; the client in memory holds only its row number. A client with a
// unit of work or open queues must pass through EndClient before it leaves the map. Handles count
// from 1, so 0 can mean none.
struct Registry {
  std::mutex lock;
  std::map<uint32_t, WydClient> clients;
  uint32_t next = 1;
};

// Never destroyed: the exit handler ends the handles still open.
Registry& registry() {
  static Registry* state = new Registry;
  return *state;
}

// Starts zeroed, so a thread that has made no call yet reads reason 0.
thread_local WYDERROR lastError{};

// Needs a width of at least 1. Text too long is cut to leave room for a NUL: with width 8 and 10
// characters, 7 are copied and 1 zero byte follows. The length test keeps memcpy from getting the
// null pointer of a default string_view.
void CopyText(char* field, size_t width, std::string_view text) {
  size_t length = std::min(text.size(), width - 1);
  if (length != 0) memcpy(field, text.data(), length);
  memset(field + length, 0, width - length);
}

// Undoes the client's unit of work, closes its queues (deleting the
// temporary ones it made) and forgets its unit of work.
uint32_t EndClient(sqlite3* db, WydClient* client) {
  // The undo comes first, so any message it puts back into a temporary queue is deleted with that
  // queue below. The client's own fields stay as they are, because both callers drop the client
  // afterwards.
  if (client->uow != 0) WydStore::EndUow(db, client->uow, false, true);
  for (const auto& [handle, queue] : client->queues) {
    if (!queue.temporary) continue;
    WydStatement(db, "DELETE FROM messages WHERE queue = ?").Bind(1, queue.name).Run();
    WydStatement(db, "DELETE FROM queues WHERE name = ?").Bind(1, queue.name).Run();
  }
  return 0;
}

// At exit, every handle still open is ended as wydTerminate ends it.
void EndAllAtExit() {
  Registry& state = registry();
  std::lock_guard<std::mutex> hold(state.lock);
  uint32_t reason = 0;
  WydStore* store = nullptr;
  for (auto& [handle, client] : state.clients) {
    // A client with nothing to undo needs no store, so the store is opened only when the first
    // client that needs it turns up.
    if (client.uow == 0 && client.queues.empty()) continue;
    if (store == nullptr) store = WydStore::Process(&reason);
    // Each client gets its own transaction, so one that fails does not roll back the others. The
    // init-capture is needed because C++17 does not let a lambda capture a structured binding by
    // name.
    if (store != nullptr)
      store->Transaction([&client = client](sqlite3* db) { return EndClient(db, &client); });
  }
  state.clients.clear();
}

int Register(const char* function, const WYDAPPDEF_2* appdef, bool server, uint32_t* handle) {
  auto lock = wydLockClients();
  if (handle == nullptr || appdef == nullptr || appdef->eyeCatcher != WYD_EYE_APPDEF)
    return wydFail(function, WYD_RC_BAD_BLOCK);
  *handle = 0;
  WydClient client;
  if (!wydNameFromField(appdef->name, sizeof appdef->name, &client.name))
    return wydFail(function, WYD_RC_BAD_NAME);
  client.server = server;
  if (server) {
    // The server's name is stored before a handle is given out, so a store failure leaves *handle
    // at 0 and nothing in the map. OR IGNORE lets several registrations share one name. The
    // helpers have already recorded the error when 0 is returned.
    WydStore* store = wydStoreFor(function);
    if (store == nullptr) return 0;
    if (!wydRunTransaction(store, nullptr, function, client.name, [&](sqlite3* db) {
          WydStatement(db, "INSERT OR IGNORE INTO servers(name) VALUES(?)")
              .Bind(1, client.name)
              .Run();
          return 0u;
        }))
      return 0;
  }
  // A function-local static is initialized once, so atexit runs at the first successful
  // registration and not again.
  static bool exitHandler = (atexit(EndAllAtExit), true);
  (void)exitHandler;
  Registry& state = registry();
  *handle = state.next++;
  state.clients[*handle] = std::move(client);
  return wydSucceed();
}

int EndUow(const char* function, uint32_t handle, WYDSYNC* sync, bool commit) {
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, function);
  if (client == nullptr) return 0;
  bool bad = false;
  // Only bad matters here: a null block, or one of type NONE, still ends the unit of work.
  wydJoinsUow(sync, &bad);
  if (bad) return wydFail(function, WYD_RC_BAD_BLOCK);
  if (client->uow == 0) return wydSucceed();  // nothing joined it
  WydStore* store = wydStoreFor(function);
  if (store == nullptr) return 0;
  const int64_t uow = client->uow;
  // client->uow keeps its number after a commit or rollback, so the next wydEnsureUow returns the
  // same row instead of inserting one.
  return wydRunTransaction(store, nullptr, function, client->name, [&](sqlite3* db) {
    WydStore::EndUow(db, uow, commit, false);
    return 0u;
  });
}

}  // namespace

// The cases are generated from WYD_REASONS, so a reason added there gets its text here, and two
// reasons with one value would not compile.
const char* wydReasonText(uint32_t reason) {
  switch (reason) {
#define WYD_REASON_CASE(name, value, text) \
  case value:                              \
    return text;
    WYD_REASONS(WYD_REASON_CASE)
#undef WYD_REASON_CASE
  }
  return "unknown reason";
}

// The mutex is not recursive: a function that holds it must not call one that locks it again, such
// as Register.
std::unique_lock<std::mutex> wydLockClients() {
  return std::unique_lock<std::mutex>(registry().lock);
}

WydClient* wydFindClient(uint32_t handle, const char* function) {
  auto& clients = registry().clients;
  auto found = clients.find(handle);
  if (found == clients.end()) {
    wydFail(function, WYD_RC_HANDLE);
    return nullptr;
  }
  // Map nodes do not move, so the pointer survives other handles being added or removed, but not
  // the erasing of its own handle.
  return &found->second;
}

int wydFail(const char* function, uint32_t reason, std::string_view object, uint32_t secondary) {
  WYDERROR& error = lastError;
  memset(&error, 0, sizeof error);
  error.flags = WYD_ERROR_RC_VALID | WYD_ERROR_REASON_VALID;
  error.returnCode = WYD_RETURN_FAILED;
  error.reason = reason;
  error.secondaryReason = secondary;
  CopyText(error.function, sizeof error.function, function);
  CopyText(error.object, sizeof error.object, object);
  CopyText(error.text, sizeof error.text, wydReasonText(reason));
  return 0;
}

// Clearing on success means wydGetLastError describes the latest recorded outcome, not an older
// failure.
int wydSucceed() {
  memset(&lastError, 0, sizeof lastError);
  return 1;
}

WydStore* wydStoreFor(const char* function) {
  uint32_t reason = 0;
  WydStore* store = WydStore::Process(&reason);
  if (store == nullptr) wydFail(function, reason);
  return store;
}

int wydRunTransaction(WydStore* store, WydClient* client, const char* function,
                      std::string_view object, const std::function<uint32_t(sqlite3*)>& body) {
  // The body may call wydEnsureUow, whose new row vanishes when the transaction rolls back.
  // Example: uow is 0, the body sets it to 7, the transaction fails, and it returns to 0, so the
  // next call inserts a fresh row.
  const int64_t uowBefore = client != nullptr ? client->uow : 0;
  uint32_t reason = store->Transaction(body);
  if (reason == 0) return wydSucceed();
  if (client != nullptr) client->uow = uowBefore;
  return wydFail(function, reason, object);
}

int64_t wydEnsureUow(sqlite3* db, WydClient* client) {
  if (client->uow == 0) {
    WydOwner self = WydOwner::Self();
    WydStatement(db, "INSERT INTO uows(pid, start) VALUES(?, ?)")
        .Bind(1, self.pid)
        .Bind(2, self.start)
        .Run();
    // The row id belongs to the connection's latest insert, so it must be read before anything
    // else is inserted on db.
    client->uow = sqlite3_last_insert_rowid(db);
  }
  return client->uow;
}

bool wydJoinsUow(const WYDSYNC* sync, bool* bad) {
  *bad = false;
  if (sync == nullptr) return false;
  if (sync->eyeCatcher != WYD_EYE_SYNC) {
    *bad = true;
    return false;
  }
  switch (sync->type) {
    case WYD_SYNC_NONE:
      return false;
    case WYD_SYNC_LOCAL:
    case WYD_SYNC_GLOBAL:
    case WYD_SYNC_DEFAULT:
      return true;
  }
  *bad = true;
  return false;
}

bool wydNameFromField(const char* field, size_t width, std::string* name) {
  size_t length = strnlen(field, width);
  // A field without a NUL yields length == width, so it is measured without reading past its end.
  // Space passes the test below; tabs and non-ASCII bytes do not. *name is written only on
  // success.
  if (length == 0 || length > WYD_NAME_SIZE) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  name->assign(field, length);
  return true;
}

int64_t wydDeadline(int64_t ms) {
  // Every negative wait becomes -1, the one value used for no limit. The steady clock keeps
  // changes of the system time from stretching or cutting a wait.
  if (ms < 0) return -1;
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + wydScaledWait(ms);
}

bool wydWaitStep(std::unique_lock<std::mutex>& lock, int64_t deadline) {
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  if (deadline >= 0 && now() >= deadline) return false;
  lock.unlock();
  int64_t step = 5;
  // Sleeps at most 5 ms and never beyond the deadline by more than the 1 ms minimum asked for:
  // with 3 ms left, the step is 3. The lock is free meanwhile, so other threads can make the
  // change being waited for. True is returned even if the deadline passed during the sleep, giving
  // the caller one more look.
  if (deadline >= 0) step = std::max<int64_t>(1, std::min<int64_t>(step, deadline - now()));
  std::this_thread::sleep_for(std::chrono::milliseconds(step));
  lock.lock();
  return true;
}

int wydSPIInitialize(const WYDAPPDEF_2* appdef, uint32_t, uint32_t* client,
                     wydDirInterface** directory, uint32_t) {
  if (directory != nullptr) *directory = nullptr;
  if (!Register("wydSPIInitialize", appdef, false, client)) return 0;
  // The directory is optional: if it cannot be opened, *directory stays null and the call still
  // returns 1. The exception block has no handler, so such a failure calls nobody.
  if (directory != nullptr && SettingText("WYDDIRURL") != nullptr) {
    static WYDEXCEPTION quiet{nullptr, 0, 0};
    static WYDYDTL ctl{0, nullptr, nullptr, nullptr, &quiet};
    *directory = wydDirInterface::makeInterface(&ctl, 0, nullptr);
  }
  return 1;
}

int wydClientInitialize(const WYDAPPDEF_2* appdef, uint32_t* client) {
  return Register("wydClientInitialize", appdef, false, client);
}

int wydServerInitialize(const WYDAPPDEF_2* appdef, uint32_t* server) {
  return Register("wydServerInitialize", appdef, true, server);
}

int wydTerminate(uint32_t* handle) {
  static const char kFunction[] = "wydTerminate";
  auto lock = wydLockClients();
  if (handle == nullptr) return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  WydClient* client = wydFindClient(*handle, kFunction);
  if (client == nullptr) return 0;
  // A client that did nothing can be ended without the store. If the transaction fails, the handle
  // stays registered and *handle unchanged, so the caller can try again.
  if (client->uow != 0 || !client->queues.empty()) {
    WydStore* store = wydStoreFor(kFunction);
    if (store == nullptr) return 0;
    if (!wydRunTransaction(store, nullptr, kFunction, client->name,
                           [&](sqlite3* db) { return EndClient(db, client); }))
      return 0;
  }
  registry().clients.erase(*handle);
  *handle = 0;
  return wydSucceed();
}

int wydCommit(uint32_t client, WYDSYNC* sync) { return EndUow("wydCommit", client, sync, true); }

int wydRollback(uint32_t client, WYDSYNC* sync) {
  return EndUow("wydRollback", client, sync, false);
}

int wydGetLastError(WYDERROR* error) {
  // Records nothing for a null pointer, and reading does not clear the error, so it can be read
  // again.
  if (error == nullptr) return 0;
  *error = lastError;
  return 1;
}

int wydWriteLog(const WYDLOGDATA* data) {
  static const char kFunction[] = "wydWriteLog";
  if (data == nullptr || memcmp(data->eyeCatcher, "YDLD", 4) != 0 || data->text == nullptr)
    return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  std::string folder = wydDataFolder();
  if (folder.empty()) return wydFail(kFunction, WYD_RC_UNAVAILABLE);
  std::string path = folder + "/userlog.log";
  int fd = wydCreateFile(path, O_WRONLY | O_APPEND);
  if (fd < 0) return wydFail(kFunction, WYD_RC_STORAGE, path);
  // One write keeps lines of several writers apart.
  std::string_view text(data->text);
  size_t done = 0;
  // A short write goes on from where it stopped and an interrupted one is repeated. A result of 0
  // counts as failure, so the loop cannot spin. No line end is added: the text must bring its own.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return wydFail(kFunction, WYD_RC_STORAGE, path);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return wydSucceed();
}
