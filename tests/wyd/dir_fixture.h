// Shared test support: a temporary folder with directory files, the
// WYDDIRURL setting pointing at one, and a control block whose handler
// records every error report.
#ifndef ZEB_TESTS_WYD_DIR_FIXTURE_H_
#define ZEB_TESTS_WYD_DIR_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wyd/wyd_dir.h"

// Gives a directory test its own temporary folder, writes directory text into it and points
// WYDDIRURL at that file, so that an interface opened afterwards works on it. Errors raised
// through the control block reach one handler, which appends them to a list shared by the whole
// process; SetUp empties that list, and tests read it after their calls. A test calls configure
// before open, because the interface finds its file through the setting.
struct DirReport {
  unsigned long retCode;
  unsigned long opType;
  unsigned long reason;
  std::string text;
};

// A static inside an inline function is one object for the whole program, built on first use.
inline std::vector<DirReport>& dirReports() {
  static std::vector<DirReport> reports;
  return reports;
}

// The text is copied because the caller's pointer need not outlive the call; null is stored as an
// empty string.
inline unsigned long recordDirReport(unsigned long retCode, unsigned long opType,
                                     unsigned long reason, unsigned long, unsigned long,
                                     unsigned long, const char*, const char*, const char*,
                                     const char* text) {
  dirReports().push_back(DirReport{retCode, opType, reason, text != nullptr ? text : ""});
  return retCode;
}

// A small platform tree under o=Test, with one entry per container.
inline const char* kSmallDirectory = R"(version: 1

dn: o=Test
o: Test

dn: cn=admin,o=Test
cn: admin
userPassword: secret

dn: dc=Vesk,o=Test
dc: Vesk

dn: dc=Access,dc=Vesk,o=Test
dc: Access

dn: dc=BusinessElement,dc=Vesk,o=Test
dc: BusinessElement

dn: cn=QUOTES,dc=BusinessElement,dc=Vesk,o=Test
objectClass: veskBusinessElement
cn: QUOTES
class: 100
tempavail: 1

dn: cn=ORDERS,dc=BusinessElement,dc=Vesk,o=Test
objectClass: veskBusinessElement
cn: ORDERS
class: 50
appmgrcontrol: 1

dn: dc=Node,dc=Vesk,o=Test
dc: Node

dn: cn=NODE1,dc=Node,dc=Vesk,o=Test
cn: NODE1
location: EU:UK
)";

class DirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "wydtest.XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so folder_ can be taken from pattern only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    dirReports().clear();
    exception_.handler = recordDirReport;
    ctl_.exception = &exception_;
  }

  void TearDown() override {
    unsetenv("WYDDIRURL");
    // TearDown runs before the members are destroyed, so the interfaces are deleted after their
    // folder has gone.
    std::filesystem::remove_all(folder_);
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  std::string url(const std::string& name) const { return "FILE://" + path(name); }

  std::string write(const std::string& name, const std::string& text) const {
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Writes the directory file and makes it the configured one.
  void configure(const std::string& text, const std::string& name = "dir.ldif") {
    write(name, text);
    setenv("WYDDIRURL", url(name).c_str(), 1);
  }

  // An interface on the configured directory, deleted with the test.
  wydDirInterface* open() {
    wydDirInterface* iface = wydDirInterface::makeInterface(&ctl_, 0, nullptr);
    if (iface != nullptr) interfaces_.emplace_back(iface);
    return iface;
  }

  struct Deleter {
    void operator()(wydDirInterface* iface) const { wydDirInterface::deleteInterface(iface); }
  };

  std::filesystem::path folder_;
  WYDEXCEPTION exception_{};
  WYDYDTL ctl_{};
  // Declared last and so destroyed first, while ctl_ and exception_ still exist.
  std::vector<std::unique_ptr<wydDirInterface, Deleter>> interfaces_;
};

#endif  // ZEB_TESTS_WYD_DIR_FIXTURE_H_
