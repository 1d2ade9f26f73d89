// ListInterfaces: this agent's address list, built once at initialisation.
// An agent whose HTTP server does not listen advertises no address: its
// port may be another agent's, whose events would then go astray.
#include "agent/agent_http_list.h"
#include "agent/global_info.h"
#include "foundation/zeb_trace.h"
#include "inflight/http_list.h"
#include "inflight/http_server.h"
#include "inflight/inflight_exchange.h"

ZEB_TRACE_UNIT("ZEB.inflight.list")

void ListInterfaces() {
  if (!HttpServerServes()) {
    HttpList[0] = '\0';
    ZEB_FLOW("No HTTP server: no address advertised");
    return;
  }
  BuildHttpList(HttpList, GInfo.IsUnitTest("http multiple interfaces") != 0);
}
