// What the agent's main module uses of the in-flight exchange between
// agents: its start and stop, this agent's HTTP address list, the snapshot
// of its connections and the work of the "Http" timer.
//
// Settings (environment, read at the start):
//   ZEBAPPEERS      networks a.b.c.d/n whose peers the server takes beside
//                   this host and the directory's machines, and whose
//                   special addresses (loopback, link-local, ...) the client
//                   may send to; "*" lets the server take anyone
//   ZEBAPHTTPQUEUE  payloads queued per destination (default 1000)
//   ZEBAPHTTPBYTES  bytes queued per destination (default 16 MiB)
//   ZEBAPHTTPDESTS  destinations kept (default 64)
#ifndef ZEB_INFLIGHT_INFLIGHT_EXCHANGE_H_
#define ZEB_INFLIGHT_INFLIGHT_EXCHANGE_H_

#include <vector>

#include "inflight/http_connections.h"

// The clock of the resend queues (null: GetTime), taken at StartInflight.
void SetHttpClock(HttpClock clock);

// Starts the HTTP server thread and creates the client connection cache
// with its "Http" timer (60 seconds; each tick runs HttpHandler), and takes
// the proxy tables and the known agents of directory loads from now on;
// failures are reported. The loader calls it first.
void StartInflight();

// Deletes the connection cache, abandoning exchanges under way, and the
// HTTP server, and waits for their threads; it never waits for a peer.
// Terminate calls it before the anchor's waits are ended.
void StopInflight();

// Builds HttpList (agent/agent_http_list.h) from the host's interfaces;
// the initialisation thread calls it before it makes the anchor.
void ListInterfaces();

// Snapshot of the server's connection count and of the connection cache,
// traced, and of the cache as data (empty while the exchange does not
// run).
void PrintHttpConnections();
std::vector<HttpDestinationState> HttpConnectionStates();

class CacheItem;

// Queues the XML payload for destination (an agent's address list), whose
// sender posts it to the first entry that takes it; returns at once. The
// caller holds the payload inside its reference bracket; the queue keeps a
// reference of its own. Without the HTTP client (before the start, after
// the stop) the payload is dropped and counted in the agent's loss book
// (foundation/base/zeb_loss_log.h).
void HttpSend(CacheItem* payload, const char* destination);

struct HttpProxy;

// Installs the proxy table of the HTTP client (count slots), taking
// ownership of table (delete[]) and freeing the one installed before; null
// and 0 install an empty table. Each directory load hands its table here.
void AlterHttpProxies(HttpProxy* table, int count);

// Work of the "Http" timer: starts the resend of queued in-flight data and
// reports the losses summed since the last report; returns null at once.
void* HttpHandler(void* exchange);

#endif  // ZEB_INFLIGHT_INFLIGHT_EXCHANGE_H_
