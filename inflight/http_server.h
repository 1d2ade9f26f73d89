// The receiving side of the in-flight exchange: the thread that runs the
// HTTP server of the resource "inflight" and the callback that hands each
// document to the routing. The server takes only the peers of
// inflight/http_peers.h and bodies up to the longest document the writer
// can make.
#ifndef ZEB_INFLIGHT_HTTP_SERVER_H_
#define ZEB_INFLIGHT_HTTP_SERVER_H_

#include <cstdint>

#include "platform/hxv/hxv1.h"
#include "platform/hxv/hxv_descriptor_budget.h"

// The descriptor budget of the exchange (platform/hxv/hxv_descriptor_budget.h)
// for its client, which sends to destinations at once, and its server, at
// this moment: said in the operator log, with what it could not give.
HxvDescriptorBudget BudgetDescriptors(uint32_t destinations);

// Starts the server thread, with the places and the waiting room of
// budget; a failure is reported.
void StartHttpServer(const HxvDescriptorBudget& budget);
// Deletes the server and waits for its thread.
void StopHttpServer();
// Waits until the server thread has tried to make the server; true when
// it listens on its port (a failure is in the operator log).
bool HttpServerServes();

// The connections the server holds, each until the server has closed it
// and freed what it took (0 while it does not run).
uint32_t HttpServerConnections();

// The server thread: makes the server and serves until it is deleted.
void* HttpServer(void*);

// The callback: reads the body (2048 bytes first, more when the library
// asks), hands it to XMLInflightReceive and answers with an empty reply.
int HttpInFlightReceive(HXV1_request_t* request);

#endif  // ZEB_INFLIGHT_HTTP_SERVER_H_
