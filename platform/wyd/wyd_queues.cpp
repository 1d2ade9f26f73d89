// Storage queues: open (making a queue from its model), close, delete, put,
// get and browse, with units of work and waits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/wyd/wyd_clients.h"

namespace {

constexpr size_t kIdSize = WYD_ID_SIZE;

// The 24-byte message id of a message row: "WYDQ" and the row id in 20
// decimal digits.
void MessageId(int64_t row, unsigned char* id) {
  // Four letters, 20 digits and the terminator fill the array, and only the first 24 bytes are
  // copied. Row 42 gives "WYDQ00000000000000000042".
  char text[kIdSize + 1];
  snprintf(text, sizeof text, "WYDQ%020lld", static_cast<long long>(row));
  memcpy(id, text, kIdSize);
}

// Records the failure itself, so callers only have to return. The pointer leads into the client's
// own table and must be looked up again once the lock has been released.
WydOpenQueue* FindQueue(WydClient* client, uint32_t handle, const char* function) {
  auto found = client->queues.find(handle);
  if (found == client->queues.end()) {
    wydFail(function, WYD_RC_QUEUE_HANDLE);
    return nullptr;
  }
  return &found->second;
}

// Copies the failure into the caller's error block, when one is given.
int Failed(WYDERROR* error) {
  if (error != nullptr) wydGetLastError(error);
  return 0;
}

// A model's name counts as no queue here. The depth is the most messages the queue may hold, not
// the number it holds now.
bool QueueExists(sqlite3* db, const std::string& name, int64_t* depth) {
  WydStatement query(db, "SELECT depth FROM queues WHERE name = ? AND model = 0");
  query.Bind(1, name);
  if (!query.Step()) return false;
  if (depth != nullptr) *depth = query.Int(0);
  return true;
}

// Both deletes must run inside the caller's transaction, so that no messages remain under a name
// without a queue. Messages marked by a unit of work go too.
void DeleteQueue(sqlite3* db, const std::string& name) {
  WydStatement(db, "DELETE FROM messages WHERE queue = ?").Bind(1, name).Run();
  WydStatement(db, "DELETE FROM queues WHERE name = ?").Bind(1, name).Run();
}

struct Found {  // the message a get takes
  int64_t id = 0;
  std::string data;
  bool persistent = false;
  std::string correl;
};

// A destructive get takes the lowest visible message, whatever the cursor. A browse reads the next
// one after the cursor and moves the cursor there. An under-cursor get takes the message last
// browsed.
enum class GetKind { kDestructive, kBrowse, kUnderCursor };

}  // namespace

// Settles the queue and model names first, then finds or creates the queue row in one transaction,
// and only then gives out a handle. A failure after the block check leaves *queue 0.
int wydOpenStorageQueue(uint32_t handle, WYDSQOPEN_2* open, uint32_t* queue) {
  static const char kFunction[] = "wydOpenStorageQueue";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return 0;
  if (open == nullptr || queue == nullptr || open->eyeCatcher != WYD_EYE_SQOPEN)
    return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  *queue = 0;
  const uint32_t options = open->options;
  WydOpenQueue opened;
  opened.options = options;
  // The process id keeps names of different processes apart, and the counter, guarded by the
  // client lock, those within one. Process 812 gets WYDTEMP.812.1 first. An empty name without the
  // temporary option falls to the name check below.
  if (strnlen(open->queueName, sizeof open->queueName) == 0 && (options & WYD_OO_TEMPORARY)) {
    static unsigned counter = 0;
    char name[64];
    snprintf(name, sizeof name, "WYDTEMP.%d.%u", static_cast<int>(getpid()), ++counter);
    opened.name = name;
  } else if (!wydNameFromField(open->queueName, sizeof open->queueName, &opened.name)) {
    return wydFail(kFunction, WYD_RC_BAD_NAME);
  }
  std::string model;
  if (strnlen(open->modelName, sizeof open->modelName) == 0) {
    model = (options & WYD_OO_TEMPORARY) ? WYD_MODEL_TEMPORARY : WYD_MODEL_PERMANENT;
  } else if (!wydNameFromField(open->modelName, sizeof open->modelName, &model)) {
    return wydFail(kFunction, WYD_RC_BAD_NAME, model);
  }
  WydStore* store = wydStoreFor(kFunction);
  if (store == nullptr) return 0;
  int ok = wydRunTransaction(store, nullptr, kFunction, opened.name, [&](sqlite3* db) -> uint32_t {
    WydStore::RecoverEnded(db);
    WydStatement query(db, "SELECT remote, model FROM queues WHERE name = ?");
    query.Bind(1, opened.name);
    // An existing queue is opened as it stands: the model is not looked up and the temporary
    // option is not applied.
    if (query.Step()) {
      if (query.Int(1) != 0) return WYD_RC_NOT_PERMITTED;  // a model is not a queue
      // A remote queue can be opened for output alone, since its messages cannot be read here.
      if (query.Int(0) != 0 && (options & (WYD_OO_INPUT | WYD_OO_BROWSE)))
        return WYD_RC_REMOTE_INPUT;
      return 0;
    }
    if (options & WYD_OO_MUST_EXIST) return WYD_RC_NO_QUEUE;
    WydStatement modelQuery(db, "SELECT depth, temporary FROM queues WHERE name = ? AND model = 1");
    modelQuery.Bind(1, model);
    if (!modelQuery.Step()) return WYD_RC_NO_QUEUE;
    // Either the model or the caller's option is enough to make the new queue temporary. Close
    // relies on this flag to decide whether to delete it.
    opened.temporary = modelQuery.Int(1) != 0 || (options & WYD_OO_TEMPORARY);
    WydOwner self = WydOwner::Self();
    WydStatement insert(db,
                        "INSERT INTO queues(name, depth, temporary, owner_pid, owner_start) "
                        "VALUES(?, ?, ?, ?, ?)");
    insert.Bind(1, opened.name).Bind(2, modelQuery.Int(0)).Bind(3, opened.temporary ? 1 : 0);
    // Only a temporary queue records its owning process; a permanent one has null owner columns.
    if (opened.temporary) {
      insert.Bind(4, self.pid).Bind(5, self.start);
    } else {
      insert.BindNull(4).BindNull(5);
    }
    insert.Run();
    return 0;
  });
  if (!ok) return 0;
  // Hands the final name back, which is how the caller learns a generated one. Clearing first
  // removes the rest of a longer old text.
  memset(open->queueName, 0, sizeof open->queueName);
  memcpy(open->queueName, opened.name.data(), opened.name.size());
  *queue = client->nextQueue++;
  client->queues[*queue] = std::move(opened);
  return 1;
}

// Closing a queue that this open created as temporary also deletes it with its messages. If that
// delete fails, the handle and *queue stay as they were, so the close can be tried again.
int wydCloseStorageQueue(uint32_t handle, uint32_t* queue) {
  static const char kFunction[] = "wydCloseStorageQueue";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return 0;
  if (queue == nullptr) return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  WydOpenQueue* opened = FindQueue(client, *queue, kFunction);
  if (opened == nullptr) return 0;
  if (opened->temporary) {
    WydStore* store = wydStoreFor(kFunction);
    if (store == nullptr) return 0;
    const std::string name = opened->name;
    if (!wydRunTransaction(store, nullptr, kFunction, name, [&](sqlite3* db) {
          DeleteQueue(db, name);
          return 0u;
        }))
      return 0;
  }
  client->queues.erase(*queue);
  *queue = 0;
  return wydSucceed();
}

// Works by name and needs no open handle. Handles still open on the queue stay in their tables,
// and a put or get through them fails with WYD_RC_NO_QUEUE while the name does not exist.
int wydDeleteStorageQueue(uint32_t handle, const WYDSQOPEN_2* open) {
  static const char kFunction[] = "wydDeleteStorageQueue";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return 0;
  std::string name;
  if (open == nullptr || open->eyeCatcher != WYD_EYE_SQOPEN)
    return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  if (!wydNameFromField(open->queueName, sizeof open->queueName, &name))
    return wydFail(kFunction, WYD_RC_BAD_NAME);
  WydStore* store = wydStoreFor(kFunction);
  if (store == nullptr) return 0;
  return wydRunTransaction(store, nullptr, kFunction, name, [&](sqlite3* db) -> uint32_t {
    if (!QueueExists(db, name, nullptr)) return WYD_RC_NO_QUEUE;
    DeleteQueue(db, name);
    return 0;
  });
}

int wydPutToStorageQueue(uint32_t handle, uint32_t queue, WYDMESSAGE* message,
                         WYDPUTOPTS_3* options, WYDSYNC* sync, WYDERROR* error) {
  static const char kFunction[] = "wydPutToStorageQueue";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return Failed(error);
  WydOpenQueue* opened = FindQueue(client, queue, kFunction);
  if (opened == nullptr) return Failed(error);
  if (!(opened->options & WYD_OO_OUTPUT)) {
    wydFail(kFunction, WYD_RC_NOT_PERMITTED, opened->name);
    return Failed(error);
  }
  bool badSync = false;
  const bool joins = wydJoinsUow(sync, &badSync);
  // The message length must fit in the buffer length the caller states, and a null data pointer is
  // accepted only for an empty message.
  if (message == nullptr || message->msg.eyeCatcher != WYD_EYE_MSG || options == nullptr ||
      options->eyeCatcher != WYD_EYE_PUTOPTS || badSync ||
      message->msg.dataLength > message->msg.data.length ||
      (message->msg.dataLength != 0 && message->data == nullptr)) {
    wydFail(kFunction, WYD_RC_BAD_BLOCK, opened->name);
    return Failed(error);
  }
  const unsigned char* correl = (options->options & WYD_PO_CORREL_FROM_OPTIONS)
                                    ? options->correlId
                                    : message->msg.correlId;
  WydStore* store = wydStoreFor(kFunction);
  if (store == nullptr) return Failed(error);
  int64_t row = 0;
  const std::string& name = opened->name;
  int ok = wydRunTransaction(store, client, kFunction, name, [&](sqlite3* db) -> uint32_t {
    int64_t depth = 0;
    if (!QueueExists(db, name, &depth)) return WYD_RC_NO_QUEUE;
    // Counts every row of the queue, including those put or taken by a unit of work that has not
    // ended. With depth 2 and two rows, one of them marked as taken, a third put is refused as
    // full.
    WydStatement count(db, "SELECT count(*) FROM messages WHERE queue = ?");
    count.Bind(1, name).Step();
    if (count.Int(0) >= depth) return WYD_RC_QUEUE_FULL;
    WydStatement insert(db,
                        "INSERT INTO messages(queue, data, persistent, correl, put_uow) "
                        "VALUES(?, ?, ?, ?, ?)");
    insert.Bind(1, name)
        .BindBlob(2, message->data, message->msg.dataLength)
        .Bind(3, message->msg.persistence != 0 ? 1 : 0)
        .BindBlob(4, correl, kIdSize);
    // A message put in a unit of work carries its mark, and gets skip it as long as put_uow is
    // set. Without one the column is null and the message can be taken once the transaction
    // commits.
    if (joins) {
      insert.Bind(5, wydEnsureUow(db, client));
    } else {
      insert.BindNull(5);
    }
    insert.Run();
    // Must be read before another insert on this connection replaces it. It becomes the message id
    // returned to the caller.
    row = sqlite3_last_insert_rowid(db);
    return 0;
  });
  if (!ok) return Failed(error);
  MessageId(row, message->msg.msgId);
  return 1;
}

// Each pass of the loop makes one attempt in its own transaction, and only an empty result leads
// to a wait and another pass. The caller's message is filled after an attempt succeeds, except
// that truncation reports the length needed.
int wydGetFromStorageQueue(uint32_t handle, uint32_t queue, WYDMESSAGE* message,
                           WYDGETOPTS_3* options, WYDSYNC* sync, WYDERROR* error) {
  static const char kFunction[] = "wydGetFromStorageQueue";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return Failed(error);
  WydOpenQueue* opened = FindQueue(client, queue, kFunction);
  if (opened == nullptr) return Failed(error);
  bool badSync = false;
  const bool joins = wydJoinsUow(sync, &badSync);
  if (message == nullptr || message->msg.eyeCatcher != WYD_EYE_MSG || options == nullptr ||
      options->eyeCatcher != WYD_EYE_GETOPTS || badSync) {
    wydFail(kFunction, WYD_RC_BAD_BLOCK, opened->name);
    return Failed(error);
  }
  GetKind kind = GetKind::kDestructive;
  // Tested first, so it wins when both options are set. It removes a message, so it needs the
  // queue open for input, not for browse.
  if (options->options & WYD_GO_UNDER_CURSOR) {
    kind = GetKind::kUnderCursor;
  } else if (options->options & WYD_GO_BROWSE_NEXT) {
    kind = GetKind::kBrowse;
  }
  const uint32_t needed = kind == GetKind::kBrowse ? WYD_OO_BROWSE : WYD_OO_INPUT;
  if (!(opened->options & needed)) {
    wydFail(kFunction, WYD_RC_NOT_PERMITTED, opened->name);
    return Failed(error);
  }
  // With word0 at 1 the data buffer is allocated here and later freed by wydFreeBuffer. Otherwise
  // the caller's own buffer of data.length bytes is filled.
  const bool allocate = message->msg.data.word0 == 1;
  const int32_t interval = static_cast<int32_t>(options->word12);
  // A deadline of 0 means no waiting. An under-cursor get names one particular message, so it does
  // not wait for others.
  const int64_t deadline =
      (options->options & WYD_GO_WAIT) && kind != GetKind::kUnderCursor ? wydDeadline(interval) : 0;
  WydStore* store = wydStoreFor(kFunction);
  if (store == nullptr) return Failed(error);
  const uint32_t reserved = message->msg.data.length;
  Found found;
  for (;;) {
    // The handle's entries may move while the lock is released in a wait.
    client = wydFindClient(handle, kFunction);
    opened = client != nullptr ? FindQueue(client, queue, kFunction) : nullptr;
    if (opened == nullptr) return Failed(error);
    // A copy, because the failure report below still needs the name after a wait in which the open
    // queue may have gone.
    const std::string name = opened->name;
    const int64_t cursor = opened->cursor;
    found = Found();
    void* buffer = nullptr;  // a buffer the toolkit allocates, made before the message goes
    // Returns the reason without reporting it yet, since an empty queue may still lead to another
    // attempt.
    uint32_t reason = store->Transaction([&](sqlite3* db) -> uint32_t {
      WydStore::RecoverEnded(db);
      if (!QueueExists(db, name, nullptr)) return WYD_RC_NO_QUEUE;
      const char* sql =
          kind == GetKind::kUnderCursor
              ? "SELECT id, data, persistent, correl FROM messages WHERE queue = ? AND id = ? "
                "AND put_uow IS NULL AND get_uow IS NULL"
              : "SELECT id, data, persistent, correl FROM messages WHERE queue = ? AND id > ? "
                "AND put_uow IS NULL AND get_uow IS NULL ORDER BY id LIMIT 1";
      WydStatement query(db, sql);
      // With visible rows 5, 7 and 9 and the cursor at 5, a browse finds 7, an under-cursor get
      // finds 5, and a destructive get starts from 0 and finds 5.
      query.Bind(1, name).Bind(2, kind == GetKind::kDestructive ? 0 : cursor);
      if (!query.Step()) return WYD_RC_NO_MESSAGE;
      found.id = query.Int(0);
      found.data = query.Blob(1);
      found.persistent = query.Int(2) != 0;
      found.correl = query.Blob(3);
      // Returns before the message is touched, so it stays on the queue for a retry with a larger
      // buffer.
      if (!allocate && found.data.size() > reserved) return WYD_RC_TRUNCATED;
      if (allocate) {
        // Allocated before the message is removed, so that running out of memory does not lose it.
        // An empty message asks for one byte because malloc(0) may return null, which would look
        // like a failure.
        buffer = malloc(found.data.empty() ? 1 : found.data.size());
        if (buffer == nullptr) return WYD_RC_STORAGE;
      }
      if (kind == GetKind::kBrowse) return 0;
      // In a unit of work the row is only marked as taken: further gets skip it, but it still
      // counts towards the queue's depth.
      if (joins) {
        WydStatement(db, "UPDATE messages SET get_uow = ? WHERE id = ?")
            .Bind(1, wydEnsureUow(db, client))
            .Bind(2, found.id)
            .Run();
      } else {
        WydStatement(db, "DELETE FROM messages WHERE id = ?").Bind(1, found.id).Run();
      }
      return 0;
    });
    // The transaction can fail after the buffer was allocated, so each failed attempt must free it
    // before waiting or returning.
    if (reason != 0) {
      free(buffer);
      buffer = nullptr;
    }
    if (reason == WYD_RC_NO_MESSAGE && deadline != 0 && wydWaitStep(lock, deadline)) continue;
    if (reason == WYD_RC_TRUNCATED)
      message->msg.dataLength = static_cast<uint32_t>(found.data.size());
    if (reason != 0) {
      wydFail(kFunction, reason, name);
      return Failed(error);
    }
    // The cursor moves only once the browse has succeeded. Destructive and under-cursor gets leave
    // it where it is.
    if (kind == GetKind::kBrowse) opened->cursor = found.id;
    // The old buffer is freed only now, so a failed get leaves it intact. In this mode
    // message->data must be null or come from malloc.
    if (allocate) {
      free(message->data);
      message->data = buffer;
    }
    break;
  }
  WYDMSG_3& msg = message->msg;
  const uint32_t length = static_cast<uint32_t>(found.data.size());
  if (allocate) msg.data.length = length;
  if (length != 0) memcpy(message->data, found.data.data(), length);
  msg.dataLength = length;
  msg.persistence = found.persistent ? 1 : 0;
  MessageId(found.id, msg.msgId);
  // Cleared first, so that a stored correlation id shorter than 24 bytes leaves zeros after it.
  memset(msg.correlId, 0, kIdSize);
  memcpy(msg.correlId, found.correl.data(), std::min(found.correl.size(), kIdSize));
  return wydSucceed();
}

// Frees only a buffer of the allocating mode and leaves a caller's own buffer alone. The pointer
// is reset, so a second call frees null, which does nothing.
int wydFreeBuffer(uint32_t, WYDMESSAGE* message) {
  if (message == nullptr) return wydFail("wydFreeBuffer", WYD_RC_BAD_BLOCK);
  if (message->msg.data.word0 == 1) {
    free(message->data);
    message->data = nullptr;
    message->msg.data.length = 0;
  }
  return wydSucceed();
}
