// The flat file is never put at risk by a write-back: a child killed while
// rewriting leaves whole files, and a write that fails leaves the file as it
// was with a 606 that names the file and the cause.
#include "diragent/dirlib/file_rewrite.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "diragent/dirlib/flat_file_connection.h"
#include "tests/dirlib/ldif_fixture.h"

namespace wytds {
namespace {

constexpr int kEntries = 3000;
constexpr int kValues = 10;

// o=x and kEntries people below it, each with kValues values, some folded.
std::string BaseFile() {
  std::string text = "dn: o=x\nobjectclass: organization\n\n";
  for (int i = 0; i < kEntries; ++i) {
    text += "dn: cn=p" + std::to_string(i) + ",o=x\n";
    for (int v = 0; v < kValues; ++v) {
      text += "description: " + std::string(static_cast<size_t>(20 + (i + v) % 90), static_cast<char>('a' + v)) +
              "\n";
    }
    text += "\n";
  }
  return text;
}

class SafeWrite : public LdifTest {
 protected:
  std::string url(const std::string& file) const { return "FILE:///" + file; }

  // The file parses whole with libldap and holds the base entries, each
  // with all its values, and at most the toggled entry after them.
  void expectWhole(const std::string& file) {
    auto records = ReadWithLibldap(file);
    ASSERT_GE(records.size(), static_cast<size_t>(kEntries + 1)) << file;
    ASSERT_LE(records.size(), static_cast<size_t>(kEntries + 2)) << file;
    for (size_t i = 1; i <= static_cast<size_t>(kEntries); ++i) {
      ASSERT_EQ(records[i].values.size(), static_cast<size_t>(kValues)) << file << " record " << i;
    }
    if (records.size() == static_cast<size_t>(kEntries + 2)) {
      EXPECT_EQ(records.back().dn, "cn=t,o=x");
    }
  }
};

// The child adds and removes one entry over and over, writing the file back
// each time, until it is killed.
[[noreturn]] void ToggleForever(const std::string& url) {
  for (;;) {
    FFConnection c;
    DException* x = nullptr;
    if (!c.connect(url.c_str(), 0, &x)) _exit(2);
    DEntry entry("cn=t,o=x");
    entry.addAttribute(new Attribute("cn", "t"));
    if (!c.add(&entry, &x)) {
      delete x;
      c.remove("cn=t,o=x", &x);
    }
    if (!c.disconnect(&x)) _exit(3);
  }
}

TEST_F(SafeWrite, AChildKilledWhileRewritingLeavesWholeFiles) {
  std::string file = write("d.ldif", BaseFile());
  int rounds = std::getenv("ZEB_LDIF_KILL_ROUNDS") ? std::atoi(std::getenv("ZEB_LDIF_KILL_ROUNDS")) : 12;
  unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) ToggleForever(url(file));
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << WEXITSTATUS(status) << ", seed " << seed;
    expectWhole(file);
    if (std::filesystem::exists(file + ".txt")) expectWhole(file + ".txt");
  }
}

TEST_F(SafeWrite, AFailingWriteKeepsTheFileAndNamesTheCause) {
  std::string file = write("d.ldif", BaseFile());
  std::string before = contents(file);
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    FFConnection c;
    DException* x = nullptr;
    DEntry entry("cn=t,o=x");
    entry.addAttribute(new Attribute("cn", "t"));
    if (!c.connect(url(file).c_str(), 0, &x) || !c.add(&entry, &x)) _exit(2);
    std::string report = "written";
    if (!c.disconnect(&x)) report = std::to_string(x->getErrorCode()) + " " + x->getInfoSMsg();
    (void)!::write(result[1], report.data(), report.size());
    _exit(0);
  }
  close(result[1]);
  char buffer[512] = {};
  ssize_t n = read(result[0], buffer, sizeof buffer - 1);
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "606 " + file + ": File too large");
  EXPECT_EQ(contents(file), before);
  EXPECT_FALSE(std::filesystem::exists(file + ".txt"));
  int files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1);  // no temporary file left behind
}

}  // namespace
}  // namespace wytds
