// ListInterfaces: this agent's address list, built once at initialisation.
// An agent whose HTTP server does not listen advertises no address: its
// port may be another agent's, whose events would then go astray. A server
// that listens on one address only is advertised under that address alone;
// the operator log says when that leaves the agents of other hosts out.
#include <arpa/inet.h>

#include <cstdio>

#include "agent/agent_http_list.h"
#include "agent/global_info.h"
#include "foundation/base/zeb_log.h"
#include "foundation/base/zeb_trace.h"
#include "inflight/http_list.h"
#include "inflight/http_server.h"
#include "inflight/inflight_exchange.h"

ZEB_TRACE_UNIT("ZEB.inflight.list")

namespace {

// Tells the operator log when the server's one address keeps agents of
// other hosts from reaching this agent.
void ReportNarrowAddress() {
  const uint32_t listening = HttpServerAddress();
  if (listening == INADDR_ANY) return;
  char address[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &listening, address, sizeof address);
  char text[400];
  if (HttpList[0] == '\0') {
    snprintf(text, sizeof text,
             "The in-flight HTTP server listens on HXV_ADDRESS=%s only, the address of no "
             "interface that the agent lists (NVO_INTERFACES): it advertises no address and "
             "other agents cannot send it in-flight events; set HXV_ADDRESS to 0.0.0.0 or to the "
             "address of a listed interface",
             address);
    zebLog(1, text, "");
  } else if ((ntohl(listening) >> 24) == 127) {
    snprintf(text, sizeof text,
             "The in-flight HTTP server listens on HXV_ADDRESS=%s only: only agents of this "
             "host can send it in-flight events (HXV_ADDRESS=0.0.0.0 takes them from every "
             "interface)",
             address);
    zebLog(0, text, "");
  }
}

}  // namespace

void ListInterfaces() {
  if (!HttpServerServes()) {
    HttpList[0] = '\0';
    ZEB_FLOW("No HTTP server: no address advertised");
    return;
  }
  BuildHttpList(HttpList, GInfo.IsUnitTest("http multiple interfaces") != 0);
  ReportNarrowAddress();
}
