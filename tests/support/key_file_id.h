// A project id for the keys of a test's programs (ZEB_KEYFILEID) that no
// other test process of the host holds at the same time. A key takes only
// 16 bits of its file's inode, and a file removed gives its inode at once to
// the next file made: a test whose programs key with another run's id meets
// that run's objects, or the keys that its processes still hold of files
// already gone. The id is claimed as a name of the host (ClaimHostName).
#ifndef ZEB_TESTS_SUPPORT_KEY_FILE_ID_H_
#define ZEB_TESTS_SUPPORT_KEY_FILE_ID_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "platform/settings/settings_table.h"
#include "testkit/wait_until.h"
#include "tests/support/host_claim.h"

// The project id of the programs' keys unless ZEB_KEYFILEID gives another.
inline constexpr int kDefaultKeyFileId = static_cast<int>(FindSetting("ZEB_KEYFILEID")->fallback);

// The ranges that claims take their ids from: sandboxes, which start
// programs, and the fixtures of the System V tests, which key in their own
// process. Neither holds the programs' default id, which the tests that set
// none share.
inline constexpr int kFirstSandboxKeyFileId = 0x01, kLastSandboxKeyFileId = 0x37;
inline constexpr int kFirstFixtureKeyFileId = 0x38, kLastFixtureKeyFileId = 0x7f;

class KeyFileIdClaim {
 public:
  // Claims an id of first..last (the default id passed over), trying them
  // from one drawn at random; when every one is held, waits for one to be
  // given back, and fails the test after a minute.
  KeyFileIdClaim(int first, int last) {
    std::random_device random;
    const int count = last - first + 1;
    const int start = std::uniform_int_distribution<int>(0, count - 1)(random);
    auto claimAny = [&] {
      for (int i = 0; i < count; ++i)
        if (Claim(first + (start + i) % count)) return true;
      return false;
    };
    if (!WaitUntil(claimAny, std::chrono::seconds(60))) {
      ADD_FAILURE() << "every key file id of " << first << ".." << last
                    << " stayed held by other test processes for a minute";
      id_ = first + start;
    }
  }
  ~KeyFileIdClaim() {
    if (fd_ >= 0) close(fd_);
  }
  KeyFileIdClaim(const KeyFileIdClaim&) = delete;
  KeyFileIdClaim& operator=(const KeyFileIdClaim&) = delete;

  int id() const { return id_; }

 private:
  bool Claim(int id) {
    if (id == kDefaultKeyFileId) return false;
    fd_ = ClaimHostName("key-file-id-" + std::to_string(id));
    if (fd_ < 0) return false;
    id_ = id;
    return true;
  }

  int fd_ = -1;
  int id_ = kDefaultKeyFileId;
};

// The id that this process's System V fixtures key with, claimed at the
// first call for the rest of the process's life.
inline int FixtureKeyFileId() {
  static const KeyFileIdClaim claim(kFirstFixtureKeyFileId, kLastFixtureKeyFileId);
  return claim.id();
}

#endif  // ZEB_TESTS_SUPPORT_KEY_FILE_ID_H_
