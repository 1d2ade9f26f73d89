// The toolkit's client calls: registration of clients and servers, storage
// queues with units of work, requests and responses, themes, the last error
// and the user log; and the blocks they take beyond those of wyd_blocks.h.
//
// Settings (environment variables of the stand-in):
//   WYDDATADIR      folder of the toolkit's store: the database "toolkit.db"
//                   (storage queues, requests, recorded puts, failure rules)
//                   and the user log "userlog.log". Without it every call
//                   that needs the store fails with reason 2; the directory
//                   and file-only work go on.
//   WYD_TIME_SCALE  waits run this many times faster; default 1.
//   WYD_BUSY_WAIT   milliseconds a call waits for the store while another
//                   program holds it (default 10000); then the call fails
//                   with reason 43.
//
// Every call returns 1 for success and 0 for failure; after a failure the
// calling thread reads the reason with wydGetLastError. Nothing is written to
// standard output or standard error.
//
// Units of work: one per client handle, across all its queues. A put or a
// destructive get that joins it (sync type LOCAL, GLOBAL or the default)
// stays invisible to every reader until wydCommit; wydRollback, wydTerminate,
// the process's exit and the owner's death undo it. Nothing is committed
// implicitly. A put or commit succeeds only once stored, and a persistent
// message is then on disk.
//
// Blocks whose pointer slots stay 0 travel with the real addresses beside
// them: WYDMESSAGE and WYDMESSAGEINFO hold a block and the addresses its slots
// stand for.
#ifndef ZEB_PLATFORM_WYD_WYD_TOOLKIT_H_
#define ZEB_PLATFORM_WYD_WYD_TOOLKIT_H_

#include <cstddef>
#include <cstdint>

#include "platform/wyd/wyd_blocks.h"
#include "platform/wyd/wyd_codes.h"
#include "platform/wyd/wyd_types.h"

class wydDirInterface;

inline constexpr uint32_t WYD_EYE_SQOPEN = wydEyeCatcher("YDSQ");
inline constexpr uint32_t WYD_EYE_MSGINFO = wydEyeCatcher("EBMI");

// Storage-queue open block "YDSQ", version 2.
struct WYDSQOPEN_2 {
  uint32_t eyeCatcher;
  uint32_t version;
  uint32_t options;  // WydOpenOption bits
  char queueName[WYD_NAME_SIZE];  // 1-132 printable characters; a temporary
                                  // queue opened unnamed gets its name here
  char modelName[WYD_NAME_SIZE];  // model of a queue made at open
};
static_assert(sizeof(WYDSQOPEN_2) == 276);
static_assert(offsetof(WYDSQOPEN_2, options) == 8);
static_assert(offsetof(WYDSQOPEN_2, queueName) == 12);
static_assert(offsetof(WYDSQOPEN_2, modelName) == 144);

// Message information "EBMI", version 2: what the toolkit reads from a
// request.
struct WYDMSGINFO_2 {
  uint32_t eyeCatcher;
  uint32_t version;
  uint32_t flags;     // WydInfoFlag bits
  WYDMSG_3 msg;       // the request's message descriptor
  WYDBUFFER workflow; // length of the request's workflow block; pointer slot
  uint32_t theme;     // theme handle of the request's conversation (mode 1)
  uint32_t word932;
  uint32_t word936;
  uint32_t word940;
  WYDTIMESTAMP time;  // when the request was sent
  uint32_t word952;
  char applicationName[WYD_NAME_SIZE];  // the sender
  uint32_t elementType;                 // the sender's: 1 server, 2 bridge, 3 client
  char text1092[WYD_NAME_SIZE];
  char text1224[WYD_NAME_SIZE];
  char serviceName[WYD_NAME_SIZE];
  unsigned char reserved1488[932];
  uint32_t callType;  // 1 request, 2 get reply, 3 response, ...
  unsigned char reserved2424[152];
};
static_assert(sizeof(WYDMSGINFO_2) == 2576);
static_assert(offsetof(WYDMSGINFO_2, flags) == 8);
static_assert(offsetof(WYDMSGINFO_2, msg) == 12);
static_assert(offsetof(WYDMSGINFO_2, msg) + offsetof(WYDMSG_3, dataLength) == 104);
static_assert(offsetof(WYDMSGINFO_2, msg) + offsetof(WYDMSG_3, tag) + 8 == 132);
static_assert(offsetof(WYDMSGINFO_2, workflow) == 916);
static_assert(offsetof(WYDMSGINFO_2, workflow) + offsetof(WYDBUFFER, length) == 920);
static_assert(offsetof(WYDMSGINFO_2, theme) == 928);
static_assert(offsetof(WYDMSGINFO_2, time) == 944);
static_assert(offsetof(WYDMSGINFO_2, applicationName) == 956);
static_assert(offsetof(WYDMSGINFO_2, elementType) == 1088);
static_assert(offsetof(WYDMSGINFO_2, serviceName) == 1356);
static_assert(offsetof(WYDMSGINFO_2, callType) == 2420);

// Error block, filled by wydGetLastError.
struct WYDERROR {
  uint32_t flags;       // bit 0: returnCode valid, bit 1: reason valid
  uint32_t returnCode;  // WYD_RETURN_FAILED after a failure, else 0
  uint32_t reason;      // WydReason
  char function[WYD_NAME_SIZE];  // the call that failed
  char object[88];               // the queue or server it concerned
  uint32_t secondaryReason;      // meaningful when reason is 26
  char text[216];                // the reason's text
};
inline constexpr uint32_t WYD_ERROR_RC_VALID = 1;
inline constexpr uint32_t WYD_ERROR_REASON_VALID = 2;
static_assert(sizeof(WYDERROR) == 452);
static_assert(offsetof(WYDERROR, returnCode) == 4);
static_assert(offsetof(WYDERROR, reason) == 8);
static_assert(offsetof(WYDERROR, function) == 12);
static_assert(offsetof(WYDERROR, object) == 144);
static_assert(offsetof(WYDERROR, secondaryReason) == 232);
static_assert(offsetof(WYDERROR, text) == 236);

// Log data "YDLD": eye-catcher (four characters), words 1, 0, 4, the text's
// pointer slot and four zero words; the text's address beside them.
struct WYDLOGDATA {
  char eyeCatcher[4];
  uint32_t version;
  uint32_t word8;
  uint32_t word12;
  uint32_t textSlot;
  uint32_t words[4];
  const char* text;  // NUL-terminated
};
inline constexpr size_t WYD_LOGDATA_SIZE = 36;
static_assert(offsetof(WYDLOGDATA, textSlot) == 16);
static_assert(offsetof(WYDLOGDATA, words) == 20);
static_assert(offsetof(WYDLOGDATA, text) >= WYD_LOGDATA_SIZE);

// A message descriptor with the addresses of its data and tag buffers.
// Buffer flag (msg.data.word0) 1: the toolkit allocated the data buffer
// (a get allocates when the caller sets it; wydFreeBuffer releases it);
// 0: the caller's buffer of msg.data.length bytes.
struct WYDMESSAGE {
  WYDMSG_3 msg;
  void* data;
  void* tag;
};

// Message information with the addresses of the request's data, tag and
// workflow block, which the toolkit owns until the handle's next request
// or its end.
struct WYDMESSAGEINFO {
  WYDMSGINFO_2 info;
  const void* data;
  const void* tag;
  const void* workflow;
};

// Theme descriptor of wydBuildTheme (in memory only).
struct WYDTHEMEDESC {
  uint32_t word0;
  uint32_t length;
  const void* address;
};
// Theme types: from a theme id (24 bytes), and from a workflow block under
// a parent theme.
inline constexpr uint32_t WYD_THEME_FROM_ID = 1;
inline constexpr uint32_t WYD_THEME_FROM_WORKFLOW = 4;

// Registration. The application definition's name (+8) names the client or
// server. wydSPIInitialize also opens the configured directory (WYDDIRURL)
// into *directory when one is set (null otherwise; not a failure); the
// interface lives until the process ends. A server has a request input.
int wydSPIInitialize(const WYDAPPDEF_2* appdef, uint32_t kind, uint32_t* client,
                     wydDirInterface** directory, uint32_t options);
int wydClientInitialize(const WYDAPPDEF_2* appdef, uint32_t* client);
int wydServerInitialize(const WYDAPPDEF_2* appdef, uint32_t* server);
// Rolls back the unit of work, closes the handle's queues and themes, and
// sets *client to 0.
int wydTerminate(uint32_t* client);

// Storage queues.
int wydOpenStorageQueue(uint32_t client, WYDSQOPEN_2* open, uint32_t* queue);
int wydCloseStorageQueue(uint32_t client, uint32_t* queue);
int wydDeleteStorageQueue(uint32_t client, const WYDSQOPEN_2* open);
// Gets one whole message: destructively (the oldest visible message, or the
// one under the cursor), or browsing past the cursor. error, when not null,
// receives the failure as wydGetLastError would.
int wydGetFromStorageQueue(uint32_t client, uint32_t queue, WYDMESSAGE* message,
                           WYDGETOPTS_3* options, WYDSYNC* sync, WYDERROR* error);
int wydPutToStorageQueue(uint32_t client, uint32_t queue, WYDMESSAGE* message,
                         WYDPUTOPTS_3* options, WYDSYNC* sync, WYDERROR* error);
// Releases a data buffer that a get allocated.
int wydFreeBuffer(uint32_t client, WYDMESSAGE* message);
int wydCommit(uint32_t client, WYDSYNC* sync);
int wydRollback(uint32_t client, WYDSYNC* sync);

// Requests. wydGetRequest takes the next request of the server's input,
// waiting as the options say (a wait interval of -1 waits without limit).
// wydInterpretMessage reads the request that message came from (any handle
// may interpret it); mode 1 also builds a theme of its conversation.
int wydGetRequest(uint32_t server, WYDMESSAGE* message, WYDGETOPTS_3* options, uint32_t reserved,
                  uint32_t* state);
int wydInterpretMessage(uint32_t client, uint32_t mode, const WYDMESSAGE* message,
                        WYDMESSAGEINFO* info);
int wydBuildTheme(uint32_t client, uint32_t parent, uint32_t type, const WYDTHEMEDESC* theme,
                  uint32_t* handle);
int wydCloseHandle(uint32_t client, uint32_t* handle);
// A request to the server that the service block names; a response to a
// destination: a server's name (up to 132 bytes) or a theme handle of this
// client (4 bytes). Each put is recorded, and goes to the server's request
// input when the target is a known server. A failure rule set for the
// target fails the put with its reason.
int wydPutRequest(uint32_t client, const WYDSERVICE_1* service, WYDMESSAGE* message,
                  WYDPUTOPTS_3* options, WYDSYNC* sync, uint32_t* theme);
int wydPutResponse(uint32_t client, WYDMESSAGE* message, WYDPUTOPTS_3* options, WYDSYNC* sync,
                   const void* destination);

// The calling thread's last failure.
int wydGetLastError(WYDERROR* error);

// Appends the log data's text, as one line, to the user log.
int wydWriteLog(const WYDLOGDATA* data);

#endif  // ZEB_PLATFORM_WYD_WYD_TOOLKIT_H_
