// What keeps the tests of two runs at once apart: a port that
// FreeLoopbackPort hands out stays the test's until its server listens, and
// a key file id claimed is no other claim's while it is held, and a
// key-file prefix is no other process's, even of another pid namespace
// where the process's id is the same.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ipc_objects.h"
#include "tests/support/key_file_id.h"
#include "tests/support/loopback.h"

namespace {

// A connect to port of 127.0.0.1; the errno of its failure, or 0.
int ConnectError(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port);
  const int error =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  close(fd);
  return error;
}

TEST(Isolation, AFreePortStaysTheTestsUntilItsServerListens) {
  std::set<uint16_t> ports;
  for (int i = 0; i < 20; ++i) ports.insert(FreeLoopbackPort());
  EXPECT_EQ(ports.size(), 20u);
  EXPECT_EQ(ports.count(0), 0u);
  const uint16_t port = *ports.begin();
  // Another run's check, or a program that does not share ports, finds it
  // taken; a connect is refused.
  const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port);
  EXPECT_NE(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  close(other);
  EXPECT_EQ(ConnectError(port), ECONNREFUSED);
  // The test's own server listens on it and takes connects.
  uint16_t listening = 0;
  const int server = ListenOnLoopback(&listening, INADDR_LOOPBACK, port);
  ASSERT_GE(server, 0) << strerror(errno);
  EXPECT_EQ(listening, port);
  EXPECT_EQ(ConnectError(port), 0);
  close(server);
}

// Ids of 0x80 and more make no usable key and no test claims them.
TEST(Isolation, AKeyFileIdClaimedIsNoOtherClaimsUntilGivenBack) {
  constexpr int kFirst = 0x80, kLast = 0x87;
  std::vector<std::unique_ptr<KeyFileIdClaim>> claims;
  std::set<int> ids;
  for (int id = kFirst; id <= kLast; ++id) {
    claims.push_back(std::make_unique<KeyFileIdClaim>(kFirst, kLast));
    ids.insert(claims.back()->id());
  }
  EXPECT_EQ(ids, (std::set<int>{0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87}));
  const int givenBack = claims[3]->id();
  claims[3].reset();
  EXPECT_EQ(KeyFileIdClaim(kFirst, kLast).id(), givenBack);
}

// A process of another pid namespace, with this process's id, holds the
// next prefix: it is passed over, and a prefix taken is held.
TEST(Isolation, AKeyFilePrefixHeldByAnotherProcessIsPassedOver) {
  const std::string first = NewKeyFilePrefix("zi", "_");
  const size_t number = first.rfind('_') + 1;
  const std::string next =
      first.substr(0, number) + std::to_string(std::stoi(first.substr(number)) + 1);
  const int othersClaim = ClaimHostName("key-file-prefix-" + next);
  ASSERT_GE(othersClaim, 0) << strerror(errno);
  const std::string taken = NewKeyFilePrefix("zi", "_");
  EXPECT_NE(taken, next);
  EXPECT_LT(ClaimHostName("key-file-prefix-" + taken), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  close(othersClaim);
}

}  // namespace
