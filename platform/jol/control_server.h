// The control channel's server: a Unix-domain stream socket in a folder of
// mode 0700, the socket itself 0600. Only the agent's own user and root may
// talk to it (checked with SO_PEERCRED); each connection is served on its own
// thread, one request line after the other.
#ifndef ZEB_PLATFORM_JOL_CONTROL_SERVER_H_
#define ZEB_PLATFORM_JOL_CONTROL_SERVER_H_

#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/jol/status.h"

namespace jol {

constexpr int kMostConnections = 16;

class ControlServer {
 public:
  ControlServer() = default;
  ~ControlServer() { Stop(); }
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Creates the socket's folder when needed and starts listening at path.
  // Fails when the folder is not ours, when another live process serves the
  // path, or on any system error.
  Status Start(const std::string& path);

  // Stops listening, ends every connection after its current request and
  // removes the socket. Does nothing when not started.
  void Stop();

 private:
  struct Connection {
    int fd;
    std::thread thread;
    bool done = false;
    std::string refusal;  // for a peer that may not use the channel
  };

  void Accept();
  void Serve(Connection* connection);
  void ReapFinished();

  std::string path_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};  // a pipe that wakes the acceptor to stop
  std::thread acceptor_;
  std::mutex mutex_;  // guards connections_
  std::list<Connection> connections_;
};

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_CONTROL_SERVER_H_
