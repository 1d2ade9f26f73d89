// In-flight documents through the agent's receiving side against a bare
// libmicrohttpd server that only reads the body. The agent's exchange runs
// in this process on a free loopback port over an element list with one
// client process: each document goes through the HTTP server, the receive
// callback, the document reader and the delivery into the client's lists
// (its events park there, as events of a message the client has not begun
// do). The baseline daemon serves the same way (a thread per connection)
// and answers each request with an empty 200. One client loop sends to both
// as agents send: one connection per document. The two take turns, run
// after run; each figure is the median of the runs, the ratio the median of
// the runs' own ratios.
//
// It also times the sending side: payloads queued with HttpSend for the
// bare server, until every one is delivered; and the gate of the HTTP
// library's server, as the agent's runs it, beside hostile hosts:
// loopback addresses of their own (127.0.0.10 on) with 1,000 connections
// that trickle their headers or bodies, or 3,000 silent ones, from 8 or 20
// addresses; 64 addresses with one silent connection each; 256 with two
// trickling ones each; 64 and 128 with one trickling body each, 64 with
// one trickling body that takes the relay; and hostile connections from
// the honest peer's own address (silent ones, trickled headers, 16
// trickled bodies): while the peer (127.0.0.2, or the flood's first
// address) posts documents one after another; each must be answered within
// a second, or the program ends with status 1.
//
// The last line is the ratio of documents/s, agent / bare server.
//
// Usage: inflight_receive [documents per run]
// Build it in a release build; the sanitizers distort the figures.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/cache_item.h"
#include "agent/global_info.h"
#include "bench/bench_options.h"
#include "foundation/dataqueue/zeb_dq_format.h"
#include "foundation/startup/zeb_timers.h"
#include "inflight/extra_inflight.h"
#include "inflight/inflight_exchange.h"
#include "inflight/inflight_routing.h"
#include "inflight/inflight_xml.h"
#include "platform/hxv/hxv1.h"
#include "testkit/connection_flood.h"
#include "testkit/receiving_client.h"

// The program hook of the agent's foundation.
void Print() {}

namespace {

constexpr int kRuns = 9;
using Clock = std::chrono::steady_clock;

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// One document on a connection of its own from the loopback address
// source (host order); false unless answered 200.
bool Post(uint16_t port, const std::string& request, uint32_t source = INADDR_LOOPBACK) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  char reply[512];
  size_t got = 0;
  for (ssize_t n; (n = recv(fd, reply + got, sizeof reply - 1 - got, 0)) > 0;) got += size_t(n);
  close(fd);
  return got > 12 && memcmp(reply, "HTTP/1.1 200", 12) == 0;
}

// Documents/s of count requests sent one after the other.
double Rate(uint16_t port, const std::vector<std::string>& requests) {
  const auto start = Clock::now();
  for (const std::string& request : requests)
    if (!Post(port, request)) {
      fprintf(stderr, "a document was refused on port %u\n", port);
      exit(1);
    }
  return double(requests.size()) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The bare server: reads each body and answers 200.
MHD_Result BareAccess(void*, MHD_Connection* connection, const char*, const char*, const char*,
                      const char* upload, size_t* uploadSize, void** state) {
  auto* body = static_cast<std::string*>(*state);
  if (body == nullptr) {
    *state = new std::string;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    body->append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

void BareCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<std::string*>(*state);
}

// A server event of a typical flow for the client, as a document.
std::string Document(int number) {
  WYDINFLIGHT_4 record{};
  record.V = 4;
  for (size_t i = 0; i < WYD_THEME_ID_SIZE; ++i) record.TI[i] = static_cast<unsigned char>(i * 11 + number);
  record.ET = 5;
  record.I = 1;
  record.TS = 1700000000;
  record.TM = 250;
  record.ML = 2048;
  auto set = [](char* field, const std::string& text) { snprintf(field, WYD_TEXT_SIZE, "%s", text.c_str()); };
  set(record.S, "QuoteService");
  set(record.C, "QuoteServer");
  set(record.Q, "QUOTES.IN@QMGR1@SUBNET1@MQSeries");
  set(record.Tag, std::to_string(number) + ".1");
  set(record.FN, "QuoteRequest");
  set(record.CN, "Client1");
  record.IS = 100;
  record.IM = 7;
  set(record.MN, "GetQuote");
  ExtraInflight context;
  set(context.node, "EXAMPLENODE");
  set(context.element, "QUOTES");
  char* text = nullptr;
  int length = 0;
  Inflight2XML(&record, &context, nullptr, &text, &length);
  std::string document(text, size_t(length));
  delete[] text;
  return document;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The agent's exchange over an element list with one client process; a
// destination's queue holds a whole run of queued payloads.
uint16_t StartAgent(int queued) {
  const uint16_t port = FreePort();
  setenv("HXV_PORT", std::to_string(port).c_str(), 1);
  setenv("HXV_ADDRESS", "127.0.0.1", 1);
  setenv("ZEBAPPEERS", "127.0.0.0/8", 1);
  setenv("ZEBAPHTTPQUEUE", std::to_string(std::max(queued, 1000)).c_str(), 1);
  static constexpr ZebTimerWork kTimerWork[] = {{"Http", HttpHandler, "HttpHandler"}};
  SetTimerWork(kTimerWork);
  InstallInflightTracking();
  AddReceivingClient();
  StartInflight();
  return port;
}

// Payloads/s of count payloads queued with HttpSend until all are delivered.
// A failed attempt makes the destination wait for the "Http" tick, which
// this program fires at once and counts in *ticks.
double SenderRate(uint16_t port, const std::string& document, int count, int* ticks) {
  const std::string destination = "http://127.0.0.1:" + std::to_string(port);
  auto state = [&] {
    for (const HttpDestinationState& state : HttpConnectionStates())
      if (state.destination == destination) return state;
    return HttpDestinationState{};
  };
  const HttpDestinationState first = state();
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto* payload = new CacheItem;
    payload->type = DataXML;
    payload->length = uint32_t(document.size());
    payload->data = new char[document.size()];
    memcpy(payload->data, document.data(), document.size());
    BeginAddUsers(payload);
    HttpSend(payload, destination.c_str());
    EndAddUsers(payload);
  }
  for (HttpDestinationState now = first; now.delivered < first.delivered + uint64_t(count); now = state()) {
    if (now.dropped != first.dropped) {
      fprintf(stderr, "payloads were dropped from the queue\n");
      exit(1);
    }
    if (now.waiting) {
      fprintf(stderr, "an attempt failed with %#x: the tick is fired\n", unsigned(now.result));
      ++*ticks;
      HttpHandler(nullptr);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

int AnswerEmpty(HXV1_request_t* request) { return HXV1_Response(request->request, nullptr, 0, 0); }

// A flood of hostile connections beside the documents: none when kind < 0;
// honest is the address that posts them (host order).
struct Flood {
  int kind;
  int connections;
  int sources;
  uint32_t honest;
  const char* what;
};

// The seconds each of count documents took to be answered by a server of
// the HTTP library as the agent's runs it (every loopback address a peer
// of its own), posted one after another, beside flood; *unanswered counts
// those closed without an answer (their seconds are those until then).
std::vector<double> AnswerTimes(const std::string& request, int count, const Flood& beside, int* unanswered) {
  const uint16_t port = FreePort();
  setenv("HXV_PORT", std::to_string(port).c_str(), 1);
  const HXV1_limits_t limits = {64, 16, 10, 1 << 20, 0};
  HXV1_server_t server = nullptr;
  if (HXV1_New(&server, "inflight", AnswerEmpty, &limits, nullptr, nullptr) != HXV1_OK) {
    fprintf(stderr, "the gate's server cannot start\n");
    exit(1);
  }
  std::thread listener([server] { HXV1_Listen(server, 0); });
  std::vector<double> times;
  {
    std::unique_ptr<ConnectionFlood> flood;
    if (beside.kind >= 0) {
      flood = std::make_unique<ConnectionFlood>(port, ConnectionFlood::Kind(beside.kind), beside.connections,
                                                beside.sources);
      const uint32_t held = std::min(uint32_t(beside.connections), limits.maxPerPeer);
      const auto bound = Clock::now() + std::chrono::seconds(60);
      for (uint32_t open = 0; !flood->AllConnected() || open < held;
           HXV1_QueryConnections(server, &open)) {
        if (Clock::now() > bound) {
          fprintf(stderr, "the hostile hosts did not hold %u connections within 60 s\n", held);
          exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (!Post(port, request, beside.honest)) ++*unanswered;
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  HXV1_Delete(server);
  listener.join();
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  BenchArguments arguments(argc, argv, "[documents per run, default 2000]",
      "In-flight documents through the agent's HTTP server against a bare libmicrohttpd server.");
  const int count = static_cast<int>(arguments.Number("documents per run", 2000, 1, 10000000));
  arguments.End();
  const uint16_t agent = StartAgent(count);
  const uint16_t bare = FreePort();
  MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD, bare,
                                        nullptr, nullptr, BareAccess, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
                                        BareCompleted, nullptr, MHD_OPTION_END);
  if (daemon == nullptr) {
    fprintf(stderr, "the bare server cannot start\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the agent's server thread binds

  std::vector<std::string> requests;
  for (int i = 0; i < count; ++i) {
    const std::string document = Document(i % 50);
    requests.push_back("POST /inflight HTTP/1.1\r\nHost: agent\r\nContent-Type: text/xml\r\nContent-Length: " +
                       std::to_string(document.size()) + "\r\nConnection: close\r\n\r\n" + document);
  }
  printf("%d documents of %zu bytes a run, one connection each, median of %d runs\n", count,
         Document(0).size(), kRuns);
  Rate(agent, requests);  // warm up both
  Rate(bare, requests);
  std::vector<double> agentRates, bareRates, ratios;
  for (int run = 0; run < kRuns; ++run) {
    bareRates.push_back(Rate(bare, requests));
    agentRates.push_back(Rate(agent, requests));
    ratios.push_back(agentRates.back() / bareRates.back());
  }
  std::vector<double> senderRates;
  int ticks = 0;
  for (int run = 0; run < kRuns; ++run) senderRates.push_back(SenderRate(bare, Document(0), count, &ticks));
  printf("bare libmicrohttpd server: %10.0f documents/s\n", Median(bareRates));
  printf("agent's receiving side:    %10.0f documents/s\n", Median(agentRates));
  printf("agent's sender (HttpSend): %10.0f payloads/s, %d ticks fired after failed attempts\n",
         Median(senderRates), ticks);
  StopInflight();
  MHD_stop_daemon(daemon);

  constexpr int kBeside = 50;
  constexpr double kAnswerBound = 1.0;
  constexpr uint32_t kApart = 0x7F000002;
  constexpr uint32_t kOwn = ConnectionFlood::kFirstSource;
  const Flood floods[] = {
      {ConnectionFlood::kTrickledHeaders, 1000, 8, kApart, "1000 connections trickling their headers from 8 hosts"},
      {ConnectionFlood::kSilent, 3000, 20, kApart, "3000 silent connections from 20 hosts"},
      {ConnectionFlood::kTrickledBodies, 1000, 8, kApart, "1000 connections trickling their bodies from 8 hosts"},
      {ConnectionFlood::kSilent, 64, 64, kApart, "64 hosts with a silent connection each"},
      {ConnectionFlood::kTrickledHeaders, 512, 256, kApart, "256 hosts with 2 connections trickling headers each"},
      {ConnectionFlood::kSilent, 64, 4, kOwn, "16 silent connections of the peer's address, 48 of 3 others"},
      {ConnectionFlood::kTrickledHeaders, 1000, 1, kOwn, "1000 connections trickling headers of the peer's address"},
      {ConnectionFlood::kTrickledBodies, 64, 64, kApart, "64 hosts with a body trickling each"},
      {ConnectionFlood::kTrickledBodies, 128, 128, kApart, "128 hosts with a body trickling each"},
      {ConnectionFlood::kRelayedBodies, 64, 64, kApart, "64 hosts with a relayed body trickling each"},
      {ConnectionFlood::kTrickledBodies, 16, 1, kOwn, "16 bodies trickling of the peer's address"},
  };
  // The server's waiting room holds its most (4,096) within its descriptor
  // budget, the flood takes as many as it has connections.
  if (!ConnectionFlood::AllowDescriptors(2 * 3000 + 1024)) {
    fprintf(stderr, "the hard limit of descriptors is below 7024\n");
    return 1;
  }
  int unanswered = 0;
  const std::vector<double> alone = AnswerTimes(requests[0], kBeside, {-1, 0, 0, kApart, "none"}, &unanswered);
  printf("the gate alone, %d documents: p50 %.4f s, worst %.4f s\n", kBeside, alone[kBeside / 2], alone.back());
  bool answeredInTime = unanswered == 0;
  for (const Flood& flood : floods) {
    unanswered = 0;
    const std::vector<double> times = AnswerTimes(requests[0], kBeside, flood, &unanswered);
    printf("beside %s: %d of %d answered, p50 %.4f s, p99 %.4f s, worst %.4f s\n", flood.what, kBeside - unanswered,
           kBeside, times[kBeside / 2], times[kBeside * 99 / 100], times.back());
    answeredInTime = answeredInTime && unanswered == 0 && times.back() <= kAnswerBound;
  }
  if (!answeredInTime)
    fprintf(stderr, "a document beside hostile hosts was not answered, or waited more than %.0f s\n", kAnswerBound);
  printf("agent / bare server, documents/s: %.2f\n", Median(ratios));
  return answeredInTime ? 0 : 1;
}
