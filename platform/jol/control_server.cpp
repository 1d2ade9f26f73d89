// The control socket: folder and socket set-up, peer check, connections.
#include "platform/jol/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/jol/control_commands.h"
#include "platform/jol/control_protocol.h"
#include "platform/jol/uvo_main.h"
#include "platform/jol/uvo_log.h"

namespace jol {
namespace {

// Serves the control channel on a Unix socket, with one thread that accepts and one thread for
// each connection. Start prepares the folder, clears a stale socket and launches the acceptor;
// Accept checks the peer and hands it to Serve, which cuts the stream into lines and runs them.
// The mutex guards the connection list and the done flags. A connection's thread only marks itself
// done; joining it and closing its descriptor is left to ReapFinished or Stop.
constexpr size_t kFlushSize = 65536;

Status SystemError(const std::string& what) {
  return Status::Error(what + ": " + strerror(errno));
}

void Log(const char* text, const std::string& detail) {
  QNUVO_insert_log("JOLCTL", text, detail.c_str());
}

// Sends all of data; false when the peer is gone.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which ends the
    // process by default.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The socket's folder, 0700 and ours: made with its parent when they are
// missing (the home's mgmt and mgmt/run; the folders above, named by the
// settings, exist). An existing folder that others may enter is refused,
// not changed.
Status PrepareFolder(const std::string& folder) {
  const std::string parent = std::filesystem::path(folder).parent_path().string();
  if (!parent.empty() && mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
    return SystemError("cannot create " + parent);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return SystemError("cannot create " + folder);
  struct stat info;
  // lstat does not follow a symbolic link, so a link in the folder's place fails the folder test
  // below.
  if (lstat(folder.c_str(), &info) != 0) return SystemError("cannot inspect " + folder);
  if (!S_ISDIR(info.st_mode)) return Status::Error(folder + " is not a folder");
  if (info.st_uid != geteuid())
    return Status::Error(folder + " belongs to user " + std::to_string(info.st_uid));
  // Any permission bit for group or others is refused: 0755 & 077 leaves 055, while 0700 leaves 0.
  if (info.st_mode & 077)
    return Status::Error(folder + " is open to other users; it must have mode 0700");
  return Status::Ok();
}

// Removes a socket left by a process that is gone; refuses a live one.
Status ClaimPath(const std::string& path, const sockaddr_un& address) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? Status::Ok() : SystemError("cannot inspect " + path);
  if (!S_ISSOCK(info.st_mode)) return Status::Error(path + " exists and is not a socket");
  // The socket's file outlives its process, so its presence proves nothing. A connect that
  // succeeds shows a live server; after one that fails, the file is taken as stale and removed,
  // since bind fails on an existing name.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return SystemError("socket");
  int result = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(probe);
  if (result == 0) return Status::Error("another process serves " + path);
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    return SystemError("cannot remove the stale socket " + path);
  return Status::Ok();
}

// True when the peer runs as the agent's user or as root.
bool PeerAllowed(int fd, uid_t* uid) {
  ucred credentials;
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    *uid = static_cast<uid_t>(-1);
    return false;
  }
  *uid = credentials.uid;
  return credentials.uid == geteuid() || credentials.uid == 0;
}

}  // namespace

Status ControlServer::Start(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero as well, hence >= and the "- 1" in the message.
  if (path.size() >= sizeof address.sun_path)
    return Status::Error("socket path longer than " +
                         std::to_string(sizeof address.sun_path - 1) + " bytes: " + path +
                         "; set JOL_RUN_DIR to a shorter folder, for the agent and jolctl");
  memcpy(address.sun_path, path.c_str(), path.size() + 1);

  Status status = PrepareFolder(std::filesystem::path(path).parent_path().string());
  if (status.ok()) status = ClaimPath(path, address);
  if (!status.ok()) return status;

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError("socket");
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    status = SystemError("cannot bind " + path);
    close(fd);
    return status;
  }
  // The mode is set before listen, and a client cannot connect until listen has run. The pipe
  // comes last, so a failure up to here leaves just the socket and its file to undo.
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, kMostConnections) != 0 ||
      pipe2(wake_fds_, O_CLOEXEC) != 0) {
    status = SystemError("cannot listen at " + path);
    close(fd);
    unlink(path.c_str());
    return status;
  }
  path_ = path;
  listen_fd_ = fd;
  acceptor_ = std::thread([this] { Accept(); });
  return Status::Ok();
}

void ControlServer::Stop() {
  // A negative descriptor means not running, so a second Stop does nothing.
  if (listen_fd_ < 0) return;
  char wake = 1;
  // The acceptor waits in poll without a timeout; this byte is what wakes it to end.
  while (write(wake_fds_[1], &wake, 1) < 0 && errno == EINTR) {
  }
  // Joined before the descriptors are closed, so the acceptor never polls a closed number, and no
  // connection can be added to the list after this.
  acceptor_.join();
  close(listen_fd_);
  close(wake_fds_[0]);
  close(wake_fds_[1]);
  listen_fd_ = wake_fds_[0] = wake_fds_[1] = -1;
  unlink(path_.c_str());

  std::list<Connection> ending;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Wakes a thread blocked in recv, which then sees the end of the stream and leaves its loop.
    for (Connection& connection : connections_) shutdown(connection.fd, SHUT_RDWR);
    // Splicing moves the list nodes without relocating them, so the Connection pointers held by
    // the threads stay valid. The joins follow outside the lock because each thread still needs
    // the mutex to set done.
    ending.splice(ending.end(), connections_);
  }
  for (Connection& connection : ending) {
    connection.thread.join();
    close(connection.fd);
  }
}

void ControlServer::Accept() {
  for (;;) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Log("Control channel stopped:", strerror(errno));
      return;
    }
    if (watched[1].revents) return;
    if (!watched[0].revents) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // When descriptors or memory run out, the connection stays queued and poll would report it
      // again at once; the pause keeps this loop from spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    uid_t uid;
    std::string refusal;
    if (!PeerAllowed(fd, &uid)) {
      Log("Control connection refused for user", std::to_string(uid));
      // A refused peer still gets a connection and a thread, so that waiting for it to close does
      // not hold up the acceptor.
      refusal = "ERR permission denied: user " + std::to_string(uid) +
                " may not use this agent's control channel\n";
    }
    std::lock_guard<std::mutex> hold(mutex_);
    ReapFinished();
    if (connections_.size() >= static_cast<size_t>(kMostConnections)) {
      SendAll(fd, "ERR too many connections\n");
      close(fd);
      continue;
    }
    // A list element keeps its address while others come and go, which the thread relies on since
    // it holds a pointer to it.
    Connection& connection = connections_.emplace_back();
    connection.fd = fd;
    connection.refusal = std::move(refusal);
    connection.thread = std::thread([this, &connection] { Serve(&connection); });
  }
}

// The caller must hold the mutex. Setting done is the last thing a thread does under it, so the
// join here is short.
void ControlServer::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    close(it->fd);
    it = connections_.erase(it);
  }
}

namespace {

// Answers a refused peer, then reads what it sends until it closes (or for
// a few seconds), so that no unread request turns the answer into a reset.
void Refuse(int fd, const std::string& refusal) {
  constexpr int kDrainMilliseconds = 5000;
  SendAll(fd, refusal);
  // Closes only the sending side: the peer sees the end of the answer while its data can still be
  // read.
  shutdown(fd, SHUT_WR);
  char buffer[4096];
  for (pollfd readable = {fd, POLLIN, 0}; poll(&readable, 1, kDrainMilliseconds) > 0;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
}

}  // namespace

// Runs on the connection's own thread. Replies collect in out and are sent after each line, or
// earlier once 65536 bytes have gathered. After a failed send, connected stays false: the running
// request finishes, its output is dropped and the loop ends.
void ControlServer::Serve(Connection* connection) {
  int fd = connection->fd;
  if (!connection->refusal.empty()) {
    Refuse(fd, connection->refusal);
    std::lock_guard<std::mutex> hold(mutex_);
    connection->done = true;
    return;
  }
  std::string pending;
  std::string out;
  bool connected = true;
  ReplyWriter write = [&](const std::string& line) {
    out += line;
    out += '\n';
    if (out.size() >= kFlushSize) {
      connected = connected && SendAll(fd, out);
      out.clear();
    }
  };
  auto run = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    bool shutdown_requested = false;
    if (line.size() > kMostRequestLine)
      write("ERR request line longer than " + std::to_string(kMostRequestLine) + " bytes");
    else
      shutdown_requested = ExecuteControlLine(line, write);
    connected = connected && SendAll(fd, out);
    out.clear();
    // Comes after the send because the shutdown closes this connection too.
    if (shutdown_requested) UVO_Shutdown(1);
  };
  char buffer[4096];
  while (connected) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without a newline still runs when the peer closes its sending side.
      if (n == 0 && !pending.empty() && pending.size() <= kMostRequestLine) run(pending);
      break;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; connected && (end = pending.find('\n', start)) != std::string::npos;
         start = end + 1)
      run(std::string_view(pending).substr(start, end - start));
    // Done after the loop because the lines are views into pending. From "help\ntab" the loop runs
    // "help", start becomes 5, and "tab" stays for the next read.
    pending.erase(0, start);
    // An unfinished line this long ends the connection, as pending would otherwise keep growing; a
    // complete one that is too long only gets an ERR line from run.
    if (pending.size() > kMostRequestLine) {
      SendAll(fd, "ERR request line longer than " + std::to_string(kMostRequestLine) +
                      " bytes\n");
      break;
    }
  }
  shutdown(fd, SHUT_RDWR);  // the peer sees the end now; the descriptor closes when reaped
  std::lock_guard<std::mutex> hold(mutex_);
  connection->done = true;
}

}  // namespace jol
