// Fuzz target of the agent's in-flight receiver: the exchange's HTTP server
// runs in this process on a free loopback port, over an element list with
// one client process. The first byte of an input chooses what the rest is:
// even, the body of a POST to /inflight, which must be answered 200; odd,
// raw bytes on a connection, which may be answered anything. The server
// must survive every input without a fault. Each input ends once the
// server has closed its connection and freed what it took for it, and the
// client's lists have let go of the events the input delivered: so each
// input stands alone, and its allocations and frees are all made when
// libFuzzer compares them and looks for leaks.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "agent/global_info.h"
#include "inflight/http_server.h"
#include "inflight/inflight_cache.h"
#include "inflight/inflight_exchange.h"
#include "inflight/inflight_routing.h"
#include "testkit/receiving_client.h"
#include "tests/fuzz/fuzz_connection.h"

// The program hook of the agent's foundation.
void Print() {}

namespace {

constexpr auto kAnswerWait = std::chrono::seconds(20);
constexpr auto kServerWait = std::chrono::seconds(20);

// Waits until the server has closed the input's connection and freed what
// it took for it: libFuzzer counts an input's allocations against its
// frees, and turns its leak check off after a thousand inputs that leave
// some behind without a leak.
void WaitForTheServer() {
  const auto deadline = std::chrono::steady_clock::now() + kServerWait;
  while (HttpServerConnections() != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      fprintf(stderr, "in-flight receiver: a connection was not closed\n");
      abort();
    }
    usleep(100);
  }
}

// The client that takes the documents' events.
AnchorRef* client = nullptr;

// Drops every message and parked event of the client.
void ForgetDelivered() {
  ElementHold hold(client->GetSubnode());
  static_cast<InflightMessageList*>(client->ownInflight)->RemoveList();
}

// The running receiver, made at the first input and kept to the end.
uint16_t Receiver() {
  static const uint16_t port = [] {
    const uint16_t free = FuzzFreePort();
    setenv("HXV_PORT", std::to_string(free).c_str(), 1);
    setenv("HXV_ADDRESS", "127.0.0.1", 1);
    InstallInflightTracking();
    client = AddReceivingClient();
    StartInflight();
    for (int i = 0; i < 2000 && !FuzzListening(free); ++i) usleep(5000);
    return free;
  }();
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t port = Receiver();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 1) {
    FuzzExchange("in-flight receiver", port, {rest}, kAnswerWait);
    WaitForTheServer();
    ForgetDelivered();
    return 0;
  }
  const std::string request = "POST /inflight HTTP/1.1\r\nHost: agent\r\nContent-Length: " +
                              std::to_string(rest.size()) + "\r\nConnection: close\r\n\r\n" + rest;
  const std::string answer = FuzzExchange("in-flight receiver", port, {request}, kAnswerWait);
  WaitForTheServer();
  ForgetDelivered();
  if (answer.rfind("HTTP/1.1 200 ", 0) != 0) {
    fprintf(stderr, "in-flight receiver: a body was answered \"%.40s\"\n", answer.c_str());
    abort();
  }
  return 0;
}
