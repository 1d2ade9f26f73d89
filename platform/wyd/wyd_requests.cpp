// Requests and responses: a server's request input, the interpretation of a
// request into message information, themes, and the puts of requests and
// responses, each recorded and subject to the failure rules.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wyd/wyd_clients.h"

namespace {

// Theme handles are told from server names by their top byte.
constexpr uint32_t kThemeHandleBase = 0xF0000000;

// The 24-byte message id of a request row: "WYDR" and the row id.
void RequestId(int64_t row, unsigned char* id) {
  // The row is zero-padded to 20 digits, so row 42 gives "WYDR", eighteen zeros and "42". The
  // buffer has one byte more than the id because snprintf adds a NUL, which the copy leaves out.
  char text[WYD_ID_SIZE + 1];
  snprintf(text, sizeof text, "WYDR%020lld", static_cast<long long>(row));
  memcpy(id, text, WYD_ID_SIZE);
}

// The row of a request's message id; 0 when it is not one.
int64_t RequestRow(const unsigned char* id) {
  // Reverses RequestId: the prefix must match and the remaining bytes must be decimal digits. An
  // id with another prefix or a stray character yields 0, which wydInterpretMessage rejects as a
  // bad block.
  if (memcmp(id, "WYDR", 4) != 0) return 0;
  int64_t row = 0;
  for (size_t i = 4; i < WYD_ID_SIZE; ++i) {
    if (id[i] < '0' || id[i] > '9') return 0;
    row = row * 10 + (id[i] - '0');
  }
  return row;
}

// Fills a fixed-width name field. Clearing it first leaves no old bytes behind a short name; a
// longer text is cut, and a text that fills the field has no terminator.
void CopyName(char* field, const std::string& text) {
  memset(field, 0, WYD_NAME_SIZE);
  memcpy(field, text.data(), std::min(text.size(), WYD_NAME_SIZE));
}

// Two upper-case digits per byte, so the bytes 0x0A 0xFF become "0AFF". The unsigned loop variable
// keeps bytes from 0x80 up from being sign-extended when passed to snprintf.
std::string Hex(const std::string& bytes) {
  std::string text;
  char digits[3];
  for (unsigned char byte : bytes) {
    snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

// A message's data and tag as the caller's descriptor gives them; false
// when the lengths do not fit the buffers.
bool MessageBytes(const WYDMESSAGE* message, std::string* data, std::string* tag) {
  const WYDMSG_3& msg = message->msg;
  // dataLength is the used part of a buffer whose capacity is data.length, and likewise for the
  // tag. A null pointer is accepted only with a length of zero.
  if (msg.eyeCatcher != WYD_EYE_MSG || msg.dataLength > msg.data.length ||
      msg.tagLength > msg.tag.length || (msg.dataLength != 0 && message->data == nullptr) ||
      (msg.tagLength != 0 && message->tag == nullptr))
    return false;
  data->assign(static_cast<const char*>(message->data), msg.dataLength);
  tag->assign(static_cast<const char*>(message->tag), msg.tagLength);
  return true;
}

// Where a put goes.
struct Target {
  std::string name;          // a server's name, or "THEME:" and the theme id in hex
  bool theme = false;
  std::string themeId;       // 24 bytes, zero when none
  uint32_t callType = 1;     // of the request queued for a server
};

// Records the put and, when no rule fails it and the target is a known
// server (or a theme of the client), queues it on the server's input.
int PutToTarget(const char* function, WydClient* client, const Target& target,
                WYDMESSAGE* message, WYDPUTOPTS_3* options, WYDSYNC* sync) {
  bool badSync = false;
  // An unusable sync block is only noted here, and is reported below together with the other bad
  // blocks before anything is recorded.
  const bool joins = wydJoinsUow(sync, &badSync);
  std::string data, tag;
  if (options == nullptr || options->eyeCatcher != WYD_EYE_PUTOPTS || badSync ||
      message == nullptr || !MessageBytes(message, &data, &tag))
    return wydFail(function, WYD_RC_BAD_BLOCK, target.name);
  WydStore* store = wydStoreFor(function);
  if (store == nullptr) return 0;
  // The row keeps a copy of the descriptor with its pointers cleared, since the caller's addresses
  // mean nothing to a later reader. The bytes go into their own columns, from which the lengths
  // are set again on reading.
  WYDMSG_3 stored = message->msg;
  stored.data.pointer = 0;
  stored.tag.pointer = 0;
  // The lambda reports a failed put through these variables and still returns 0. A nonzero return
  // would stand for a failed transaction and not for a failed put.
  uint32_t outcome = 0;
  uint32_t secondary = 0;
  int64_t row = 0;
  const uint32_t syncType = sync != nullptr ? sync->type : uint32_t{WYD_SYNC_NONE};
  // Failed puts are recorded too, so the transaction commits either way.
  if (!wydRunTransaction(store, client, function, target.name, [&](sqlite3* db) {
        // A rule for the target is looked up first; the servers table is consulted only when there
        // is no rule, and not for themes.
        WydStatement rule(db, "SELECT reason, secondary FROM rules WHERE target = ?");
        rule.Bind(1, target.name);
        if (rule.Step()) {
          outcome = static_cast<uint32_t>(rule.Int(0));
          secondary = static_cast<uint32_t>(rule.Int(1));
        } else if (!target.theme) {
          WydStatement known(db, "SELECT 1 FROM servers WHERE name = ?");
          if (!known.Bind(1, target.name).Step()) outcome = WYD_RC_NO_TARGET;
        }
        // A put to a theme goes no further than its row in puts: no request is queued, so row
        // stays 0.
        if (outcome == 0 && !target.theme) {
          auto now = std::chrono::system_clock::now().time_since_epoch();
          // Split below into seconds and a remainder: 1700000000123 is stored as 1700000000
          // seconds and 123 milliseconds.
          int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
          // Fourteen columns but twelve parameters: record and workflow are literals, so the
          // numbers after the tag continue at 9 with the theme id. Keep the Bind numbers in step
          // when adding a column.
          WydStatement insert(
              db,
              "INSERT INTO requests(server, call_type, record, application, element_type, "
              "service, msg, data, tag, workflow, theme_id, seconds, millis, put_uow) "
              "VALUES(?, ?, 1, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?)");
          insert.Bind(1, target.name)
              .Bind(2, target.callType)
              .Bind(3, client->name)
              .Bind(4, client->server ? 1 : 3)
              .Bind(5, target.name)
              .BindBlob(6, &stored, sizeof stored)
              .BindBlob(7, data.data(), data.size())
              .BindBlob(8, tag.data(), tag.size())
              .BindBlob(9, target.themeId.data(), target.themeId.size())
              .Bind(10, ms / 1000)
              .Bind(11, ms % 1000);
          // wydGetRequest selects only rows whose put_uow is NULL. A request that joins a unit of
          // work therefore stays hidden from the server while that column is set; one that doesn't
          // is available once this transaction commits.
          if (joins) {
            insert.Bind(12, wydEnsureUow(db, client));
          } else {
            insert.BindNull(12);
          }
          insert.Run();
          // Must be read before the insert into puts, which would replace the connection's last
          // row id.
          row = sqlite3_last_insert_rowid(db);
        }
        // Written for refused puts as well, with the outcome as the reason, and for themes too.
        WydStatement(db,
                     "INSERT INTO puts(call, sender, target, options, sync, data, tag, reason) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
            .Bind(1, function)
            .Bind(2, client->name)
            .Bind(3, target.name)
            .Bind(4, options->options)
            .Bind(5, syncType)
            .BindBlob(6, data.data(), data.size())
            .BindBlob(7, tag.data(), tag.size())
            .Bind(8, outcome)
            .Run();
        return 0u;
      }))
    return 0;
  // The failure is raised only after the commit, so the record in puts survives it.
  if (outcome != 0) return wydFail(function, outcome, target.name, secondary);
  // The caller's message id changes only when a request was queued; it then names that row.
  if (row != 0) RequestId(row, message->msg.msgId);
  return wydSucceed();
}

}  // namespace

// Takes the server's oldest available request, optionally waiting for one. The data and tag it
// returns belong to the client entry and stay valid only until its next successful get replaces
// them.
int wydGetRequest(uint32_t server, WYDMESSAGE* message, WYDGETOPTS_3* options, uint32_t,
                  uint32_t* state) {
  static const char kFunction[] = "wydGetRequest";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(server, kFunction);
  if (client == nullptr) return 0;
  if (!client->server) return wydFail(kFunction, WYD_RC_NOT_PERMITTED, client->name);
  if (message == nullptr || message->msg.eyeCatcher != WYD_EYE_MSG || options == nullptr ||
      options->eyeCatcher != WYD_EYE_GETOPTS)
    return wydFail(kFunction, WYD_RC_BAD_BLOCK, client->name);
  // Read as signed so that 0xFFFFFFFF becomes -1. That value requests waiting even without
  // WYD_GO_WAIT; a deadline of 0 means a single attempt.
  const int32_t interval = static_cast<int32_t>(options->word12);
  const int64_t deadline =
      (options->options & WYD_GO_WAIT) || interval == -1 ? wydDeadline(interval) : 0;
  WydStore* store = wydStoreFor(kFunction);
  if (store == nullptr) return 0;
  for (;;) {
    // Looked up again on each pass, because the wait step is handed the client lock and the
    // earlier pointer may no longer hold after it.
    client = wydFindClient(server, kFunction);
    if (client == nullptr) return 0;
    int64_t row = 0;
    std::string msg, data, tag;
    uint32_t reason = store->Transaction([&](sqlite3* db) -> uint32_t {
      WydStore::RecoverEnded(db);
      // Lowest id first, so requests are served in the order they were queued. Selecting and
      // marking the row in one transaction keeps another reader from taking it in between.
      WydStatement query(db,
                         "SELECT id, msg, data, tag FROM requests WHERE server = ? AND taken = 0 "
                         "AND put_uow IS NULL ORDER BY id LIMIT 1");
      if (!query.Bind(1, client->name).Step()) return WYD_RC_NO_MESSAGE;
      row = query.Int(0);
      msg = query.Blob(1);
      data = query.Blob(2);
      tag = query.Blob(3);
      // The row is marked and not deleted, because wydInterpretMessage reads it again by its id.
      WydStatement(db, "UPDATE requests SET taken = 1 WHERE id = ?").Bind(1, row).Run();
      return 0;
    });
    // Only an empty queue is worth waiting for; any other reason ends the call at once.
    if (reason == WYD_RC_NO_MESSAGE && deadline != 0 && wydWaitStep(lock, deadline)) continue;
    if (reason != 0) return wydFail(kFunction, reason, client->name);
    // A stored descriptor of another size is not copied. The fields set below are filled in either
    // case.
    if (msg.size() == sizeof(WYDMSG_3)) memcpy(&message->msg, msg.data(), sizeof(WYDMSG_3));
    // The strings must be in the client before their addresses are handed out below, as the locals
    // end with this pass.
    client->requestData = std::move(data);
    client->requestTag = std::move(tag);
    WYDMSG_3& desc = message->msg;
    // Capacity and used length both become the actual size: 120 bytes put from a 500-byte buffer
    // come back as 120 and 120.
    desc.dataLength = desc.data.length = static_cast<uint32_t>(client->requestData.size());
    desc.tagLength = desc.tag.length = static_cast<uint32_t>(client->requestTag.size());
    desc.data.word0 = desc.tag.word0 = 0;
    desc.data.pointer = desc.tag.pointer = 0;
    // The stored descriptor was copied before its row existed, so the id has to be set here.
    RequestId(row, desc.msgId);
    message->data = client->requestData.data();
    message->tag = client->requestTag.data();
    if (state != nullptr) *state = 0;
    return wydSucceed();
  }
}

// Finds the request again through the row in its message id, so it accepts only messages whose id
// has the form RequestId writes. Mode 1 also creates a theme for the request.
int wydInterpretMessage(uint32_t handle, uint32_t mode, const WYDMESSAGE* message,
                        WYDMESSAGEINFO* out) {
  static const char kFunction[] = "wydInterpretMessage";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return 0;
  if (message == nullptr || out == nullptr || message->msg.eyeCatcher != WYD_EYE_MSG)
    return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  const int64_t row = RequestRow(message->msg.msgId);
  if (row == 0) return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  WydStore* store = wydStoreFor(kFunction);
  if (store == nullptr) return 0;
  WYDMSGINFO_2& info = out->info;
  std::string msg, themeId;
  if (!wydRunTransaction(store, nullptr, kFunction, client->name, [&](sqlite3* db) -> uint32_t {
        WydStatement query(db,
                           "SELECT call_type, record, application, element_type, service, msg, "
                           "data, tag, workflow, theme_id, seconds, millis FROM requests "
                           "WHERE id = ?");
        if (!query.Bind(1, row).Step()) return WYD_RC_NO_MESSAGE;
        info.callType = static_cast<uint32_t>(query.Int(0));
        info.flags = query.Int(1) != 0 ? uint32_t{WYD_MI_RECORD} : 0u;
        CopyName(info.applicationName, query.Text(2));
        info.elementType = static_cast<uint32_t>(query.Int(3));
        CopyName(info.serviceName, query.Text(4));
        msg = query.Blob(5);
        // Kept apart from requestData and requestTag, so interpreting a message leaves the
        // pointers from wydGetRequest intact. The next interpretation on this client replaces
        // these buffers.
        client->infoData = query.Blob(6);
        client->infoTag = query.Blob(7);
        client->infoWorkflow = query.Blob(8);
        themeId = query.Blob(9);
        info.time.seconds = static_cast<uint32_t>(query.Int(10));
        info.time.milliseconds = static_cast<uint32_t>(query.Int(11));
        return 0;
      }))
    return 0;
  info.eyeCatcher = WYD_EYE_MSGINFO;
  info.version = 2;
  if (msg.size() == sizeof(WYDMSG_3)) memcpy(&info.msg, msg.data(), sizeof(WYDMSG_3));
  if (!client->infoData.empty()) info.flags |= WYD_MI_HAS_DATA;
  info.msg.dataLength = info.msg.data.length = static_cast<uint32_t>(client->infoData.size());
  info.msg.tagLength = info.msg.tag.length = static_cast<uint32_t>(client->infoTag.size());
  info.msg.data.pointer = info.msg.tag.pointer = 0;
  info.msg.data.word0 = info.msg.tag.word0 = 0;
  // Taken from the caller's message, since the stored copy holds whatever id the sender had before
  // the put.
  memcpy(info.msg.msgId, message->msg.msgId, WYD_ID_SIZE);
  info.workflow = WYDBUFFER{0, static_cast<uint32_t>(client->infoWorkflow.size()), 0};
  info.theme = 0;
  if (mode == 1) {
    // The counter belongs to the client, so a handle has meaning only together with it. A counter
    // of 5 gives 0xF0000005.
    info.theme = kThemeHandleBase | client->nextTheme++;
    client->themes[info.theme] = WydTheme{themeId, client->infoWorkflow};
  }
  out->data = client->infoData.data();
  out->tag = client->infoTag.data();
  out->workflow = client->infoWorkflow.empty() ? nullptr : client->infoWorkflow.data();
  return wydSucceed();
}

// Builds a theme either from a bare id, where parent is not looked at, or from a workflow block,
// which takes its id from an existing parent theme. The caller releases the handle with
// wydCloseHandle.
int wydBuildTheme(uint32_t handle, uint32_t parent, uint32_t type, const WYDTHEMEDESC* theme,
                  uint32_t* out) {
  static const char kFunction[] = "wydBuildTheme";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return 0;
  if (theme == nullptr || out == nullptr || theme->address == nullptr)
    return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  const char* bytes = static_cast<const char*>(theme->address);
  WydTheme built;
  if (type == WYD_THEME_FROM_ID && theme->length == WYD_ID_SIZE) {
    built.themeId.assign(bytes, WYD_ID_SIZE);
  } else if (type == WYD_THEME_FROM_WORKFLOW && theme->length != 0) {
    auto found = client->themes.find(parent);
    if (found == client->themes.end()) return wydFail(kFunction, WYD_RC_NO_THEME);
    // The id is copied, so the new theme remains usable after its parent is closed.
    built.themeId = found->second.themeId;
    built.workflow.assign(bytes, theme->length);
  } else {
    return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  }
  *out = kThemeHandleBase | client->nextTheme++;
  client->themes[*out] = std::move(built);
  return wydSucceed();
}

int wydCloseHandle(uint32_t handle, uint32_t* theme) {
  static const char kFunction[] = "wydCloseHandle";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return 0;
  // erase returns 0 for a handle this client does not hold, so closing the same theme twice fails
  // the second time.
  if (theme == nullptr || client->themes.erase(*theme) == 0)
    return wydFail(kFunction, WYD_RC_NO_THEME);
  *theme = 0;
  return wydSucceed();
}

int wydPutRequest(uint32_t handle, const WYDSERVICE_1* service, WYDMESSAGE* message,
                  WYDPUTOPTS_3* options, WYDSYNC* sync, uint32_t* theme) {
  static const char kFunction[] = "wydPutRequest";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return 0;
  Target target;
  if (service == nullptr || service->eyeCatcher != WYD_EYE_SERVICE ||
      !wydNameFromField(service->name, sizeof service->name, &target.name))
    return wydFail(kFunction, WYD_RC_BAD_NAME);
  // An all-zero id stands for no theme; it stays when the caller passes a null pointer or a zero
  // handle.
  target.themeId.assign(WYD_ID_SIZE, '\0');
  if (theme != nullptr && *theme != 0) {
    auto found = client->themes.find(*theme);
    if (found == client->themes.end()) return wydFail(kFunction, WYD_RC_NO_THEME);
    target.themeId = found->second.themeId;
  }
  return PutToTarget(kFunction, client, target, message, options, sync);
}

// The destination is either a theme handle or a name field of WYD_NAME_SIZE bytes, told apart by
// its first four bytes. Only a response to a name is queued for a server.
int wydPutResponse(uint32_t handle, WYDMESSAGE* message, WYDPUTOPTS_3* options, WYDSYNC* sync,
                   const void* destination) {
  static const char kFunction[] = "wydPutResponse";
  auto lock = wydLockClients();
  WydClient* client = wydFindClient(handle, kFunction);
  if (client == nullptr) return 0;
  if (destination == nullptr) return wydFail(kFunction, WYD_RC_BAD_BLOCK);
  Target target;
  target.callType = 3;
  target.themeId.assign(WYD_ID_SIZE, '\0');
  uint32_t key = 0;
  // Copied bytewise, as the destination may be a character field without the alignment of an
  // integer.
  memcpy(&key, destination, sizeof key);
  auto found = client->themes.find(key);
  // The top four bits must be set, which no ASCII name can produce because its bytes are below
  // 0x80. The handle must also be open on this client; otherwise the bytes are tried as a name.
  if ((key & kThemeHandleBase) == kThemeHandleBase && found != client->themes.end()) {
    target.theme = true;
    target.themeId = found->second.themeId;
    // This text is the key for both the rules lookup and the puts record, so a rule for a theme
    // must use the same upper-case hex form.
    target.name = "THEME:" + Hex(target.themeId);
  } else if (!wydNameFromField(static_cast<const char*>(destination), WYD_NAME_SIZE,
                               &target.name)) {
    return wydFail(kFunction, WYD_RC_BAD_NAME);
  }
  return PutToTarget(kFunction, client, target, message, options, sync);
}
