// A private folder per test program for the framework's settings: control
// sockets under BRUMEL_VESK_HOME, the log under QNUVO_LOG_PATH, a fast time
// scale and a fixed host name. Removed when the program ends.
#ifndef ZEB_TESTS_JOL_JOL_TEST_ENV_H_
#define ZEB_TESTS_JOL_JOL_TEST_ENV_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class JolTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/jol_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("BRUMEL_VESK_HOME", folder_.c_str(), 1);
    setenv("QNUVO_LOG_PATH", folder_.c_str(), 1);
    setenv("JOL_TIME_SCALE", "1000", 1);
    setenv("JOL_HOSTNAME", "testhost.example", 1);
    unsetenv("JOL_RUN_DIR");
    unsetenv("JOL_MAX_ROWS");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  static const std::string& Folder() { return folder_; }

 private:
  static inline std::string folder_;
};

inline ::testing::Environment* const jol_test_environment =
    ::testing::AddGlobalTestEnvironment(new JolTestEnvironment);

#endif  // ZEB_TESTS_JOL_JOL_TEST_ENV_H_
