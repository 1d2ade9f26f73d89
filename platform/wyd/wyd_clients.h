// The toolkit's handles inside one process: registered clients and servers
// with their unit of work, open queues and themes; the calling thread's last
// error; and the helpers that the queue and request calls share.
#ifndef ZEB_PLATFORM_WYD_WYD_CLIENTS_H_
#define ZEB_PLATFORM_WYD_WYD_CLIENTS_H_

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/wyd/wyd_store.h"
#include "platform/wyd/wyd_toolkit.h"

struct WydOpenQueue {
  std::string name;
  uint32_t options = 0;
  bool temporary = false;  // made by this open: deleted at its close
  int64_t cursor = 0;      // id of the message last browsed
};

struct WydTheme {
  std::string themeId;   // 24 bytes
  std::string workflow;  // the workflow block it was built from, if any
};

struct WydClient {
  std::string name;  // the application definition's name
  bool server = false;
  int64_t uow = 0;  // row of the unit of work; 0 until something joins one
  std::map<uint32_t, WydOpenQueue> queues;
  uint32_t nextQueue = 1;
  std::map<uint32_t, WydTheme> themes;
  uint32_t nextTheme = 1;
  // The last request's buffers, owned by the handle until its next request.
  std::string requestData, requestTag;
  std::string infoData, infoTag, infoWorkflow;
};

// Every call runs under this lock, released only while it waits.
std::unique_lock<std::mutex> wydLockClients();

// The client of a handle, or null (the last error then says reason 1).
WydClient* wydFindClient(uint32_t handle, const char* function);

// Records a failure of function for the calling thread and returns 0.
int wydFail(const char* function, uint32_t reason, std::string_view object = {},
            uint32_t secondary = 0);
// Clears the calling thread's last error and returns 1.
int wydSucceed();

// The process's store, or null after recording reason 2 for function.
WydStore* wydStoreFor(const char* function);

// Runs body in one transaction of the store; a reason other than 0 is
// recorded as the failure of function. Returns 1 or 0. A unit of work made
// by a failed transaction is forgotten.
int wydRunTransaction(WydStore* store, WydClient* client, const char* function,
                      std::string_view object, const std::function<uint32_t(sqlite3*)>& body);

// The client's unit of work, made when it has none (inside a transaction).
int64_t wydEnsureUow(sqlite3* db, WydClient* client);

// Whether a sync block joins the unit of work: NONE does not, LOCAL, GLOBAL
// and the default do; no block does not. False with *bad set for a block
// that is not a sync block.
bool wydJoinsUow(const WYDSYNC* sync, bool* bad);

// A name of 1 to 132 printable characters, read from a field of width bytes
// (NUL-terminated, or filling the field).
bool wydNameFromField(const char* field, size_t width, std::string* name);

// Sleeps a scaled step of a wait; false once deadline (steady-clock ms, or
// -1 for none) has passed.
bool wydWaitStep(std::unique_lock<std::mutex>& lock, int64_t deadline);
// The deadline of a wait of ms milliseconds from now (-1: no limit).
int64_t wydDeadline(int64_t ms);

#endif  // ZEB_PLATFORM_WYD_WYD_CLIENTS_H_
