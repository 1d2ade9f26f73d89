// What the agent's main module uses of the in-flight exchange between
// agents: its start and stop, this agent's HTTP address list, the snapshot
// of its connections and the work of the "Http" timer.
#ifndef ZEB_INFLIGHT_INFLIGHT_EXCHANGE_H_
#define ZEB_INFLIGHT_INFLIGHT_EXCHANGE_H_

// Starts the HTTP server thread and creates the client connection cache,
// and takes the proxy tables of directory loads from now on; failures are
// reported. The loader calls it first.
void StartInflight();

// Deletes the connection cache and the HTTP server and waits for the server
// thread. Terminate calls it before the anchor's waits are ended.
void StopInflight();

// Builds HttpList (agent/agent_http_list.h) from the host's interfaces;
// the initialisation thread calls it before it makes the anchor.
void ListInterfaces();

// Snapshot of the connection cache.
void PrintHttpConnections();

class CacheItem;

// Sends the XML payload to the first entry of destination (an agent's
// address list) that accepts it, or queues it for a resend; the caller
// holds the payload inside its reference bracket, and a queued payload
// keeps a reference of its own. Without the HTTP client the payload is
// dropped with a trace.
void HttpSend(CacheItem* payload, const char* destination);

struct HttpProxy;

// Installs the proxy table of the HTTP client (count slots), taking
// ownership of table (delete[]) and freeing the one installed before; null
// and 0 install an empty table. Each directory load hands its table here.
void AlterHttpProxies(HttpProxy* table, int count);

// Work of the "Http" timer: resends queued in-flight data. Returns null.
void* HttpHandler(void* exchange);

#endif  // ZEB_INFLIGHT_INFLIGHT_EXCHANGE_H_
