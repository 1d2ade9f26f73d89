// ListInterfaces: this agent's address list, built once at initialisation.
#include "agent/agent_http_list.h"
#include "agent/global_info.h"
#include "inflight/http_list.h"
#include "inflight/inflight_exchange.h"

void ListInterfaces() { BuildHttpList(HttpList, GInfo.IsUnitTest("http multiple interfaces") != 0); }
