// A private toolkit store for each test: a data folder and directory file
// of its own, the test's queue clients as real processes, and the admin
// tool.
#ifndef ZEB_TESTS_WYDQUEUE_WYD_FIXTURE_H_
#define ZEB_TESTS_WYDQUEUE_WYD_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/wyd/wyd_codes.h"
#include "tests/support/line_process.h"
#include "testkit/temp_folder.h"

class WydTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = {{"WYDDATADIR", folder_.path()},
                 {"WYDDIRURL", "FILE://" + folder_ / "directory.ldif"},
                 {"WYD_TIME_SCALE", ""}};
    ASSERT_EQ(Admin({"init"}), 0);
  }

  void TearDown() override {
    for (auto& client : clients_) {
      client->CloseInput();
      EXPECT_EQ(client->ErrorText(), "") << "standard error of " << client->Pid();
    }
    clients_.clear();
  }

  // Starts a queue client; its first line ("ready") is read.
  LineProcess& Client() {
    std::string errors = folder_ / ("client" + std::to_string(clients_.size()) + ".err");
    clients_.push_back(std::make_unique<LineProcess>(std::vector<std::string>{QUEUE_CLIENT_PATH},
                                                     ChildEnvironment(settings_), errors));
    EXPECT_EQ(clients_.back()->ReadLine().rfind("ready", 0), 0u);
    return *clients_.back();
  }

  // A client registered under name, with queue name opened (options); the
  // queue handle is 1.
  LineProcess& ClientWithQueue(const std::string& queue, int options) {
    LineProcess& client = Client();
    EXPECT_EQ(client.Call("client C" + std::to_string(clients_.size())).substr(0, 8), "client 1");
    EXPECT_EQ(client.Call("open " + queue + " " + std::to_string(options)).substr(0, 6), "open 1");
    return client;
  }

  // Runs the admin tool; its exit value. Its output, standard error after
  // standard output, goes to adminOutput_.
  int Admin(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {WYDADMIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, ChildEnvironment(settings_), folder_ / "admin.err", &adminOutput_);
  }

  std::string Depth(const std::string& queue) {
    EXPECT_EQ(Admin({"queue", "depth", queue}), 0) << adminOutput_;
    return adminOutput_.substr(0, adminOutput_.find('\n'));
  }

  TempFolder folder_;
  std::map<std::string, std::string> settings_;
  std::vector<std::unique_ptr<LineProcess>> clients_;
  std::string adminOutput_;
};

#endif  // ZEB_TESTS_WYDQUEUE_WYD_FIXTURE_H_
