// What the parts of the HTTP server share: the server itself, whose daemon
// (libmicrohttpd) serves the connections that the gate (hxv_gate.h) lets
// in.
#ifndef ZEB_PLATFORM_HXV_HXV_SERVER_STATE_H_
#define ZEB_PLATFORM_HXV_HXV_SERVER_STATE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hxv/hxv1.h"
#include "platform/hxv/hxv_connection_table.h"

struct MHD_Daemon;

struct HxvServer {
  std::string path;
  HXV1_callback_t callback = nullptr;
  HXV1_limits_t limits{};
  HXV1_peer_test_t peerTest = nullptr;
  void* peerArgument = nullptr;
  int listenFd = -1;
  // Readable once a connection has closed or the server is deleted: the
  // gate looks at its limits again.
  int wakeFd = -1;
  // Requests whose headers are read and that are not yet completed.
  std::atomic<uint32_t> requestsHeld{0};
  // Connections that the gate holds until their header block has come.
  std::atomic<uint32_t> waiting{0};
  // Bytes of header blocks that the gate has peeked at, and that its
  // checks have read: each byte of a block once, however it trickles in.
  std::atomic<uint64_t> headerBytesPeeked{0};
  std::atomic<uint64_t> headerBytesChecked{0};

  std::mutex mutex;  // guards the fields below
  std::condition_variable changed;
  MHD_Daemon* daemon = nullptr;
  bool deleted = false;
  int listeners = 0;
  std::unique_ptr<HxvConnectionTable> connections;
};

// Makes the gate of server look again.
void HxvWake(HxvServer* server);

#endif  // ZEB_PLATFORM_HXV_HXV_SERVER_STATE_H_
