// The HTTP library: a server that hands the requests for one resource to a
// callback, and a client that sends one request per activity. HTTP only,
// IPv4 only.
//
// Settings (environment):
//   HXV_PORT                the server's port (default 1920)
//   HXV_ADDRESS             the address the server binds (default all)
//   HXV_CONNECT_TIMEOUT_MS  the client's connect timeout (default 5000)
//   HXV_REQUEST_TIMEOUT_MS  the client's time for a whole request (default 30000)
#ifndef ZEB_PLATFORM_HXV_HXV1_H_
#define ZEB_PLATFORM_HXV_HXV1_H_

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// Results.
inline constexpr int HXV1_OK = 0;
inline constexpr int HXV1_E_BUFFER = 0x7C4C8001;     // buffer too small: size word holds the size
inline constexpr int HXV1_E_PARAMETER = 0x7C4C8002;  // bad argument or URI
inline constexpr int HXV1_E_SETTING = 0x7C4C8003;    // a setting is not valid
inline constexpr int HXV1_E_BIND = 0x7C4C8004;       // the port cannot be bound
inline constexpr int HXV1_E_SERVER = 0x7C4C8005;     // the server cannot run
inline constexpr int HXV1_E_NO_ENTITY = 0x7C4C8006;  // the request has no body
inline constexpr int HXV1_E_STATE = 0x7C4C8007;      // call out of order (already answered, ...)
inline constexpr int HXV1_E_CONNECT = 0x7C4C8008;    // no connection could be made
inline constexpr int HXV1_E_TRANSPORT = 0x7C4C8009;  // the exchange failed or timed out
inline constexpr int HXV1_E_STATUS = 0x7C4C800A;     // the peer answered 3xx or 5xx
inline constexpr int HXV1_E_MEMORY = 0x7C4C800B;
inline constexpr int HXV1_E_CANCELLED = 0x7C4C800C;  // the client was cancelled
// No connection could be made, and the peer (or one of the host's
// addresses) did not answer within the connect timeout or the client's
// bound (HXV1_LimitConnects).
inline constexpr int HXV1_E_CONNECT_TIMEOUT = 0x7C4C800D;

// ---- Server ----

typedef struct HxvServer* HXV1_server_t;
typedef struct HxvRequest* HXV1_request_handle_t;

// Request kinds.
inline constexpr uint32_t HXV1_KIND_OTHER = 1;
inline constexpr uint32_t HXV1_KIND_POST = 2;
inline constexpr uint32_t HXV1_KIND_PUT = 3;
// Data kinds.
inline constexpr uint32_t HXV1_DATA_NONE = 0;
inline constexpr uint32_t HXV1_DATA_BODY = 1;

// What the callback learns of a request.
struct HXV1_request_t {
  HXV1_request_handle_t request;  // for OpenEntity, Get and Response
  uint32_t kind;                  // HXV1_KIND_*
  uint32_t dataKind;              // HXV1_DATA_*
  sockaddr_in peer;
};

// Called once per request for the resource, with the whole body buffered,
// on a thread of the library. Answers with HXV1_Response; a request left
// unanswered gets 500. A request whose body length is ambiguous (two
// Content-Lengths that differ, or one beside a Transfer-Encoding), and one
// with a blank before a header's colon, a header line folded onto the one
// before, a carriage return that no line feed follows, a control byte
// other than a tab, a header name that is no token or a Content-Length
// that is no number, gets 400 before a byte of its body is read, and never
// reaches it; a header block over kHxvLongestHeaderBlock bytes or
// HxvHeaderCheck::kMostHeaders header lines (hxv_header_check.h) gets 431.
typedef int (*HXV1_callback_t)(HXV1_request_t* request);

// Limits of a server; a 0 field takes its default.
struct HXV1_limits_t {
  // Requests served at once (default 64), and of one source: a peer
  // address, or this host (default 16). A connection holds none of them
  // until its request has come whole (or its header block, when its body
  // cannot be waited for apart); then it waits for one, unread.
  uint32_t maxConnections;
  uint32_t maxPerPeer;
  // A connection's idle time, and the time in which its request must
  // arrive whole, headers and body, counted from the accept (default 10). A
  // connection carries one request: it is closed once answered.
  uint32_t timeoutSeconds;
  uint32_t bodyLimit;  // longest body buffered (default 1 MiB)
  // Connections held apart until their requests have come (the waiting
  // room). Default: what the descriptor budget of this process leaves
  // beside the served requests, at most 4096 (hxv_descriptor_budget.h),
  // which may serve fewer requests at once than asked.
  uint32_t waitingRoom;
};

// What a peer test answers.
inline constexpr int HXV1_PEER_REFUSED = 0;    // closed unread
inline constexpr int HXV1_PEER_SERVED = 1;     // served; its address is its source
inline constexpr int HXV1_PEER_THIS_HOST = 2;  // served; all such peers are one source

// Decides at accept, before any byte is read, whether a peer is served and
// as which source (HXV1_PEER_*).
typedef int (*HXV1_peer_test_t)(const sockaddr_in* peer, void* argument);

// Makes a server for "/" + resource and binds its port at once (a port
// already taken, or an address that no interface has, is HXV1_E_BIND, with
// errno telling why). limits null takes the defaults; peerTest
// null serves every peer as a source of its own. Requests wait until
// HXV1_Listen.
int HXV1_New(HXV1_server_t* server, const char* resource, HXV1_callback_t callback,
             const HXV1_limits_t* limits, HXV1_peer_test_t peerTest, void* peerArgument);

// Serves requests until HXV1_Delete, on threads of the server; the calling
// thread accepts the connections, reads each header block before the
// request is served, and cuts the connections whose request is late (the
// server's gate). backlog, when above
// 0, sets the listen queue's length; 0 keeps the longest the kernel allows,
// which HXV1_New set. Returns 0 then, at once when the server was already
// deleted.
int HXV1_Listen(HXV1_server_t server, int backlog);

// Stops the server: waits for the callbacks that run, closes every
// connection, returns once HXV1_Listen has returned, and frees the server.
int HXV1_Delete(HXV1_server_t server);

// Sets *open to the connections the server holds: accepted and not yet
// closed and freed (0 before HXV1_Listen).
int HXV1_QueryConnections(HXV1_server_t server, uint32_t* open);

// 0 when the request carries a body; length then holds its length.
int HXV1_OpenEntity(HXV1_request_handle_t request, uint32_t* length, uint32_t* reserved);

// Copies the body into buffer. *size gives the buffer's size and becomes the
// body's length; HXV1_E_BUFFER when the buffer is too small.
int HXV1_Get(HXV1_request_handle_t request, void* buffer, uint32_t* size);

// Answers the request: status 0 is 200; data may be null with length 0.
int HXV1_Response(HXV1_request_handle_t request, const void* data, uint32_t length,
                  uint32_t status);

// What HXV1_QueryImplementation returns, 272 bytes.
struct HXV1_implementation_t {
  char name[32];
  char version[16];
  uint32_t address;  // the server address of this process (setting HXV_ADDRESS), network
                     // byte order; INADDR_ANY: every interface
  unsigned char reserved[216];
  uint32_t port;  // the server port of this process (setting HXV_PORT)
};
static_assert(sizeof(HXV1_implementation_t) == 272);
static_assert(offsetof(HXV1_implementation_t, address) == 48);
static_assert(offsetof(HXV1_implementation_t, port) == 268);

// Fills info (size bytes, at least 272) from the settings; fails with
// HXV1_E_SETTING when HXV_ADDRESS is no address.
int HXV1_QueryImplementation(uint32_t size, void* info);

// ---- Client ----

typedef struct HxvClient* HXV1_client_t;
typedef struct HxvActivity* HXV1_activity_t;

// A client that sends through the proxy "http://host:port" (length bytes),
// or directly when length is 0. kind is reserved (2). A client outlives the
// activities made with it.
int HXV1_NewClient(HXV1_client_t* client, uint32_t kind, const char* proxyUri, uint32_t length);
int HXV1_DeleteClient(HXV1_client_t client);

// Cancels client, from any thread: a connect or a request of its activities
// under way ends at once, and every later one, with HXV1_E_CANCELLED.
int HXV1_CancelClient(HXV1_client_t client);

// Bounds the connects of client's activities made from now on: each ends
// within milliseconds of this call, every address of the host together (the
// connect timeout still bounds each address); one that the bound cuts, or
// that begins after it, fails with HXV1_E_CONNECT_TIMEOUT.
int HXV1_LimitConnects(HXV1_client_t client, uint32_t milliseconds);

// Sets *milliseconds to the connect timeout of one address (setting
// HXV_CONNECT_TIMEOUT_MS).
int HXV1_QueryConnectTimeout(uint32_t* milliseconds);

// Connects to the host of uri ("http://host[:port]/path", length bytes), or
// to the client's proxy, within the connect timeout; the request goes out
// over that connection. client null, or a client without a proxy, connects
// directly. method is reserved (2: POST). HXV1_E_CONNECT_TIMEOUT or
// HXV1_E_CONNECT when no address of the host connects.
int HXV1_NewActivity(HXV1_client_t client, HXV1_activity_t* activity, const char* uri,
                     uint32_t length, uint32_t method, uint32_t reserved1, uint32_t reserved2);
// Closes the connection and frees the activity.
int HXV1_DeleteActivity(HXV1_activity_t activity);

// Starts an empty request body; kind is reserved (1).
int HXV1_CreateEntity(HXV1_activity_t activity, uint32_t kind, uint32_t reserved);
// Appends length bytes to the body.
int HXV1_Put(HXV1_activity_t activity, const void* data, uint32_t length);

// POSTs the body, at most once per activity, within the request timeout.
// 0 when the peer answered 2xx, and also 4xx (traced: the peer will never
// take that body); HXV1_E_STATUS for any other answer, HXV1_E_TRANSPORT when
// the exchange failed. *status becomes the HTTP status (0 without one).
int HXV1_RequestActivity(HXV1_activity_t activity, uint32_t* status);

#endif  // ZEB_PLATFORM_HXV_HXV1_H_
