// Fuzz target of the HTTP server's gate: a server for /inflight runs in this
// process on a free loopback port. The first byte of an input says how the
// rest comes: in pieces of that many bytes, each a segment of its own (0:
// whole); the rest is what a peer sends on one connection before it ends
// its sending side. Whatever it sends, the connection gets one answer at
// most, a request whose header block is ill-formed (as a reader of the
// whole block below finds it) or over 16 KiB never reaches the callback,
// and the server lets go of the connection: it holds none once the
// exchange has ended.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/hxv/hxv1.h"
#include "tests/fuzz/fuzz_connection.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr char kTarget[] = "HTTP gate";
constexpr auto kAnswerWait = std::chrono::seconds(20);
constexpr auto kServerWait = std::chrono::seconds(20);
constexpr size_t kLongestHeaderBlock = 16 * 1024;

std::atomic<int> served{0};

int Serve(HXV1_request_t* request) {
  ++served;
  return HXV1_Response(request->request, nullptr, 0, 0);
}

HXV1_server_t server = nullptr;

// The running server, made at the first input and kept to the end.
uint16_t Server() {
  static const uint16_t port = [] {
    const uint16_t free = FuzzFreePort();
    setenv("HXV_PORT", std::to_string(free).c_str(), 1);
    setenv("HXV_ADDRESS", "127.0.0.1", 1);
    const HXV1_limits_t limits = {64, 16, 10, 4096, 0};
    if (HXV1_New(&server, "inflight", Serve, &limits, nullptr, nullptr) != HXV1_OK)
      FuzzFault(kTarget, "no server");
    std::thread([] { HXV1_Listen(server, 0); }).detach();
    for (int i = 0; i < 2000 && !FuzzListening(free); ++i) usleep(5000);
    return free;
  }();
  return port;
}

// Waits until the server holds no connection.
void WaitForTheServer() {
  const auto deadline = std::chrono::steady_clock::now() + kServerWait;
  for (uint32_t open = 1; HXV1_QueryConnections(server, &open) == HXV1_OK && open != 0; usleep(100))
    if (std::chrono::steady_clock::now() > deadline) FuzzFault(kTarget, "a connection was not let go");
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(isascii(c) && isalnum(c)) && std::string_view("!#$%&'*+-.^_`|~").find(char(c)) == std::string_view::npos)
      return false;
  return true;
}

// True when the first request of bytes must not reach the callback: its
// header block (from the request line, empty lines before it passed
// over, to the empty line after it) does not end within 16 KiB, or a line
// of it, cut at its line feed and one carriage return before it, holds a
// carriage return or another control byte than a tab, or a header line
// has no colon or no token before its first one.
bool MustNotReachTheCallback(std::string_view bytes) {
  bool requestLine = false;
  for (size_t begin = 0;;) {
    const size_t end = bytes.find('\n', begin);
    if (end == std::string_view::npos || end >= kLongestHeaderBlock) return true;
    std::string_view line = bytes.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (unsigned char c : line)
      if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    if (!requestLine) {
      requestLine = !line.empty();
    } else if (line.empty()) {
      return false;
    } else if (!IsToken(line.substr(0, line.find(':'))) || line.find(':') == std::string_view::npos) {
      return true;
    }
  }
}

size_t Answers(const std::string& answer) {
  size_t count = 0;
  for (size_t at = answer.find("HTTP/1."); at != std::string::npos; at = answer.find("HTTP/1.", at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t port = Server();
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t piece = data[0] != 0 ? data[0] : bytes.size() + 1;
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < bytes.size(); at += piece) pieces.push_back(bytes.substr(at, piece));
  const int servedBefore = served;
  const std::string answer = FuzzExchange(kTarget, port, pieces, kAnswerWait);
  WaitForTheServer();
  if (Answers(answer) > 1) {
    fprintf(stderr, "%.400s\n", answer.c_str());
    FuzzFault(kTarget, "a connection was answered more than once");
  }
  if (served != servedBefore && MustNotReachTheCallback(bytes))
    FuzzFault(kTarget, "an ill-formed header block reached the callback");
  return 0;
}
