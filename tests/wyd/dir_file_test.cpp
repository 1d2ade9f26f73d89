// Opening directories: URLs, missing and malformed files, the platform base,
// and the watch that spares a look at an unchanged file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/wyd/path_watch.h"
#include "tests/wyd/dir_fixture.h"

namespace {

// Writes directory files into a temporary folder and checks how opening them fails and what an
// open interface sees when they change. refused() tries to open a file that must not open and
// returns the one report of it, clearing older reports first so that each call stands alone. Later
// tests keep one interface open while the file, or a folder above it, is swapped under it. Two
// tests drive PathWatch alone: arm it, change something, then check, which answers quiet, fired or
// off.
class DirFileTest : public DirTest {
 protected:
  // makeInterface on the configured file is refused with one report.
  DirReport refused(const char* url = nullptr) {
    dirReports().clear();
    wydDirInterface* iface = wydDirInterface::makeInterface(&ctl_, 0, url);
    EXPECT_EQ(iface, nullptr);
    // With the expected null this does nothing; it frees the interface when a file opens that
    // should have been refused.
    wydDirInterface::deleteInterface(iface);
    EXPECT_EQ(dirReports().size(), 1u);
    // The expectation above does not stop the helper, so an empty list needs its own answer before
    // element 0 is read.
    return dirReports().empty() ? DirReport{} : dirReports()[0];
  }
};

TEST_F(DirFileTest, MalformedFilesNameTheLine) {
  const std::string head = "version: 1\n\ndn: o=Test\no: Test\n\ndn: dc=Vesk,o=Test\ndc: Vesk\n";
  const struct {
    std::string tail;
    unsigned long line;  // head has 7 lines; the tail starts on line 8
    const char* says;
  } cases[] = {
      {"\ndn: cn=a,dc=Vesk,o=Test\nthis line has no colon\n", 10, "expected \"attribute: value\""},
      {"\ncn: a\n", 9, "expected \"dn:\""},
      {"\ndn: cn=a,dc=Vesk,o=Test\ncn:: !!!\n", 10, "malformed line"},
      {"\ndn: cn=a,dc=Vesk,o=Test\nchangetype: modify\n", 10, "change records"},
      {"\ndn: cn=a,dc=Vesk,o=Test\ncn:< file:///etc/passwd\n", 10, "by URL"},
      {"\ndn: not a dn\ncn: a\n", 9, "malformed DN"},
      {"\ndn: DC=vesk,O=test\n", 9, "a second entry"},
      {"\n continued from nothing\n", 9, "continuation"},
      {"\ndn: cn=a,dc=Vesk,o=Test\n# a comment\n  continued comment\nbad name here: x\n", 12,
       "bad attribute name"},
  };
  for (const auto& c : cases) {
    configure(head + c.tail);
    DirReport report = refused();
    EXPECT_EQ(report.retCode, WYDDIR_RC_SYNTAX) << c.tail;
    EXPECT_EQ(report.opType, WYDDIR_OP_MAKE);
    // For a syntax error the reason carries the line number, which the text repeats after the path
    // of the file.
    EXPECT_EQ(report.reason, c.line) << c.tail;
    EXPECT_NE(report.text.find(path("dir.ldif") + ": line " + std::to_string(c.line) + ": "),
              std::string::npos)
        << report.text;
    EXPECT_NE(report.text.find(c.says), std::string::npos) << report.text;
  }
  // Version 2 is refused on its own line, before any entry is read.
  configure("version: 2\n");
  EXPECT_EQ(refused().reason, 1u);
}

TEST_F(DirFileTest, FoldedLinesCommentsAndCarriageReturns) {
  // A line that starts with a blank continues the one before, and that one blank is dropped:
  // "o=Te" and " st" give o=Test, while "one" and "  two" keep the second blank and give "one
  // two". A comment inside a record does not end it, and the carriage returns are not part of any
  // value.
  configure(
      "# leading comment\r\nversion: 1\r\n\r\ndn: o=Te\r\n st\r\no: Test\r\n\r\n"
      "dn: dc=Vesk,o=Test\r\ndc: Vesk\r\n# comment\r\ndescription: one\r\n  two\r\n");
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  ASSERT_EQ(iface->getEntries(&ctl_, "dc=Vesk,o=Test", 0, nullptr), 1);
  EXPECT_STREQ(iface->getEntry(&ctl_, 0)->getAttrValue("description")[0], "one two");
  // Finds the entry whose DN was folded over two lines.
  ASSERT_EQ(iface->getEntries(&ctl_, "o=Test", 0, nullptr), 1);
}

TEST_F(DirFileTest, SettingsAndUrls) {
  unsetenv("WYDDIRURL");
  EXPECT_EQ(refused().retCode, WYDDIR_RC_NOT_CONFIGURED);
  // A plain path is not a URL, and as a setting it counts the same as no setting at all. The
  // unusable URL passed as an argument further down is reported as a bad argument instead.
  setenv("WYDDIRURL", "/plain/path.ldif", 1);
  EXPECT_EQ(refused().retCode, WYDDIR_RC_NOT_CONFIGURED);

  setenv("WYDDIRURL", url("missing.ldif").c_str(), 1);
  DirReport missing = refused();
  EXPECT_EQ(missing.retCode, WYDDIR_RC_FILE);
  // For a file that cannot be read the reason is the errno value.
  EXPECT_EQ(missing.reason, static_cast<unsigned long>(ENOENT));
  EXPECT_NE(missing.text.find(path("missing.ldif")), std::string::npos);

  EXPECT_EQ(refused("http://example.lan/").retCode, WYDDIR_RC_ARGUMENT);

  write("my dir.ldif", kSmallDirectory);
  // The host may be localhost, and %20 stands for the blank in the file name. WYDDIRURL still
  // names the missing file here, so the open succeeds only if the argument goes before the
  // setting.
  std::string escaped = "file://localhost" + folder_.string() + "/my%20dir.ldif";
  wydDirInterface* iface = wydDirInterface::makeInterface(&ctl_, 0, escaped.c_str());
  ASSERT_NE(iface, nullptr);
  // The server is the URL as it was given, not the decoded path.
  EXPECT_STREQ(iface->getServer(), escaped.c_str());
  wydDirInterface::deleteInterface(iface);
}

TEST_F(DirFileTest, ThePlatformBaseMustBeOneEntry) {
  // No entry for the platform below the root: reported as a failed search, since the file itself
  // reads well.
  configure("dn: o=Test\no: Test\n");
  EXPECT_EQ(refused().retCode, WYDDIR_RC_SEARCH);
  // Two roots that each hold a dc=Vesk leave no single base to choose.
  configure(
      "dn: o=A\no: A\n\ndn: dc=Vesk,o=A\ndc: Vesk\n\ndn: o=B\no: B\n\ndn: dc=Vesk,o=B\ndc: Vesk\n");
  DirReport two = refused();
  EXPECT_NE(two.text.find("two platform base entries"), std::string::npos);
}

TEST_F(DirFileTest, AFileBrokenLaterFailsCallsAndKeepsTheCount) {
  configure(kSmallDirectory);
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  uint32_t count = iface->getModCount(&ctl_);
  write("dir.ldif", std::string(kSmallDirectory) + "\ngarbage\n");
  dirReports().clear();
  // A file that cannot be read gives no new count: the last one is returned and the failure is
  // reported. The search below fails with -1 instead, and the two calls leave one report each.
  EXPECT_EQ(iface->getModCount(&ctl_), count);
  EXPECT_EQ(iface->getEntriesFromBase(&ctl_, "dc=Node", 1, "cn=*"), -1);
  ASSERT_EQ(dirReports().size(), 2u);
  EXPECT_EQ(dirReports()[1].retCode, WYDDIR_RC_SYNTAX);

  write("dir.ldif", kSmallDirectory);
  // The text is the same as at the start, but the count moves on all the same: it tells that the
  // file changed, not that its content differs.
  EXPECT_NE(iface->getModCount(&ctl_), count);
  EXPECT_EQ(iface->getEntriesFromBase(&ctl_, "dc=Node", 1, "cn=*"), 1);
}

// Every read looks at the file: edits between two gets into one object show
// whole in the second (attributes gone, the root renamed, the entry removed,
// the file broken and mended), and so do they for exists.
TEST_F(DirFileTest, ReadsFollowTheFileBetweenCalls) {
  struct Step {
    const char* root;
    const char* node;  // N1's attributes; null: no N1
    unsigned long retCode;  // 0: read
    long logSize;
    long logNum;
  };
  // All steps read into one node object, so a value left from an earlier step would show. Step 2
  // drops logNum, and 5 has to give way to the default 3; step 3 drops logSize, and 2000 has to
  // give way to 1048576. The last step follows a removed entry and a broken file and must read
  // well again.
  const Step steps[] = {
      {"o=Test", "logSize: 100\nlogNum: 5\n", 0, 100, 5},
      {"o=Test", "logSize: 2000\n", 0, 2000, 3},
      {"o=Other", "logNum: 7\n", 0, 1048576, 7},
      {"o=Other", nullptr, WYDDIR_RC_SEARCH, 0, 0},
      {"o=Other", "logNum: 7\ngarbage\n", WYDDIR_RC_SYNTAX, 0, 0},
      {"o=Test", "logNum: 1\n", 0, 1048576, 1},
  };
  auto directory = [](const Step& step) {
    std::string root = step.root;
    std::string text = "dn: " + root + "\n\ndn: dc=Vesk," + root + "\n\ndn: dc=Node,dc=Vesk," + root + "\n";
    // The attributes follow the DN directly, so "garbage" falls inside the record of N1. A null
    // node leaves the entry out but keeps its container.
    if (step.node != nullptr) text += "\ndn: cn=N1,dc=Node,dc=Vesk," + root + "\n" + step.node;
    return text;
  };
  configure(directory(steps[0]));
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  wydNode node;
  for (const Step& step : steps) {
    SCOPED_TRACE(directory(step));
    write("dir.ldif", directory(step));
    dirReports().clear();
    EXPECT_EQ(iface->get(&ctl_, "N1", WYD_ENTRY_NODE, &node), step.retCode == 0 ? 1 : 0);
    EXPECT_EQ(iface->exists(&ctl_, "N1", WYD_ENTRY_NODE), step.retCode == 0 ? 1 : 0);
    if (step.retCode != 0) {
      // A fatal check, because the next line reads the first report.
      ASSERT_FALSE(dirReports().empty());
      EXPECT_EQ(dirReports()[0].retCode, step.retCode);
      // The text of a syntax report names a line of the file, so the DN is compared for failed
      // searches alone. It must carry the root of the current file, not the one at opening.
      if (step.retCode == WYDDIR_RC_SEARCH) {
        EXPECT_EQ(dirReports()[0].text, std::string("cn=N1,dc=Node,dc=Vesk,") + step.root);
      }
      continue;
    }
    EXPECT_EQ(node.logSize(), step.logSize);
    EXPECT_EQ(node.logNum(), step.logNum);
    EXPECT_EQ(node.getDN(), std::string("cn=N1,dc=Node,dc=Vesk,") + step.root);
  }
}

// Every way the path can come to name other bytes fires the watch: the
// file written, truncated, its mode changed, written through another link,
// replaced, removed, renamed away, and a folder on the way renamed or
// replaced. Other entries of the folders on the way do not.
TEST_F(DirFileTest, AWatchFiresOnEveryChangeOfWhatThePathNames) {
  namespace fs = std::filesystem;
  const std::string file = path("a/b/dir.ldif");
  // Append mode makes a missing file and adds to an existing one. The stream is a temporary, so
  // the bytes are written and the file closed before the lambda returns and check is called.
  auto writeAt = [](const std::string& at, const std::string& text) {
    std::ofstream(at, std::ios::binary | std::ios::app) << text;
  };
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"written", [&] { writeAt(file, "more"); }},
      {"truncated", [&] { fs::resize_file(file, 1); }},
      {"mode changed", [&] { chmod(file.c_str(), 0600); }},
      {"written through another link", [&] { writeAt(path("link"), "more"); }},
      {"replaced", [&] {
         writeAt(path("a/b/new"), "new");
         fs::rename(path("a/b/new"), file);
       }},
      {"removed", [&] { fs::remove(file); }},
      {"renamed away", [&] { fs::rename(file, path("a/b/old")); }},
      {"its folder replaced", [&] {
         fs::rename(path("a/b"), path("a/b.old"));
         fs::create_directories(path("a/b"));
         writeAt(file, "other");
       }},
      {"a folder above renamed", [&] { fs::rename(path("a"), path("a.old")); }},
  };
  // Each case starts from a fresh tree, since the changes leave renamed folders and files behind.
  // The hard link is made before arm, so that the change under test is the first thing done to the
  // file afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path("a"));
    fs::remove_all(path("a.old"));
    fs::remove(path("link"));
    fs::create_directories(path("a/b"));
    writeAt(file, "text");
    fs::create_hard_link(file, path("link"));
    PathWatch watch(file);
    if (!watch.arm()) GTEST_SKIP() << "the temporary folder is not on a file system the watch trusts";
    EXPECT_EQ(watch.check(), PathWatch::kQuiet);
    // A new file beside the watched one, and a folder made and renamed beside its parent, touch
    // the same folders but not what the path names, so the watch stays quiet.
    writeAt(path("a/b/other"), "other");
    fs::create_directories(path("a/c"));
    fs::rename(path("a/c"), path("a/d"));
    EXPECT_EQ(watch.check(), PathWatch::kQuiet);
    c.change();
    EXPECT_EQ(watch.check(), PathWatch::kFired);
    // Firing ends the watch: the change is told once, and check answers off until arm is called
    // again.
    EXPECT_EQ(watch.check(), PathWatch::kOff);
  }
}

// Paths that the watch cannot follow whole are never armed; a child of a
// fork arms its own watch, and the parent's goes on.
TEST_F(DirFileTest, AWatchArmsOnlyWhatItCanFollow) {
  namespace fs = std::filesystem;
  fs::create_directories(path("real"));
  const std::string file = write("real/dir.ldif", "text");
  fs::create_directory_symlink(path("real"), path("linked"));
  fs::create_symlink(file, path("real/link.ldif"));
  // In order: a relative path, a folder reached through a symbolic link, a file that is one, a
  // path with "..", a doubled slash and a missing file. Some of them name the real file, yet arm
  // refuses the spelling.
  for (const std::string& refused :
       {std::string("real/dir.ldif"), path("linked/dir.ldif"), path("real/link.ldif"),
        path("real/../real/dir.ldif"), path("real//dir.ldif"), path("real/missing.ldif")}) {
    PathWatch watch(refused);
    EXPECT_FALSE(watch.arm()) << refused;
    EXPECT_EQ(watch.check(), PathWatch::kOff) << refused;
  }

  PathWatch watch(file);
  if (!watch.arm()) GTEST_SKIP() << "the temporary folder is not on a file system the watch trusts";
  const pid_t child = fork();
  // In the child the inherited watch answers fired although nothing changed, so the child has to
  // look at the file itself and arm anew. _exit ends it without running the parent's cleanup,
  // which could remove the temporary folder.
  if (child == 0) _exit(watch.check() == PathWatch::kFired && watch.arm() && watch.check() == PathWatch::kQuiet ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's own arming has not used up or disturbed the parent's watch, which then still fires
  // on a real change.
  EXPECT_EQ(watch.check(), PathWatch::kQuiet);
  write("real/dir.ldif", "changed");
  EXPECT_EQ(watch.check(), PathWatch::kFired);
}

// The change count follows a folder on the way replaced by another that
// holds another directory: the file is watched, and the watch sees it.
TEST_F(DirFileTest, TheCountFollowsAFolderOnTheWayReplaced) {
  namespace fs = std::filesystem;
  fs::create_directories(path("run"));
  configure(kSmallDirectory, "run/dir.ldif");
  wydDirInterface* iface = open();
  ASSERT_NE(iface, nullptr);
  const uint32_t count = iface->getModCount(&ctl_);
  // With the file untouched, the count stays the same from call to call.
  EXPECT_EQ(iface->getModCount(&ctl_), count);
  EXPECT_EQ(iface->exists(&ctl_, "NODE1", WYD_ENTRY_NODE), 1);
  // The old file is moved along with its folder and keeps its content; what changes is the file
  // that the path leads to.
  fs::rename(path("run"), path("run.old"));
  fs::create_directories(path("run"));
  std::string other = kSmallDirectory;
  // The new name is as long as the old one, so the replacement has the same size as the file
  // before and the size cannot give the change away. Both the DN and the cn value are changed, to
  // keep the entry consistent.
  other.replace(other.find("cn=NODE1"), 8, "cn=NODE2");
  other.replace(other.find("cn: NODE1"), 9, "cn: NODE2");
  write("run/dir.ldif", other);
  EXPECT_NE(iface->getModCount(&ctl_), count);
  EXPECT_EQ(iface->exists(&ctl_, "NODE1", WYD_ENTRY_NODE), 0);
  EXPECT_EQ(iface->exists(&ctl_, "NODE2", WYD_ENTRY_NODE), 1);
}

}  // namespace
