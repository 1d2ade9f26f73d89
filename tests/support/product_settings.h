// The environment variables that the system's programs and scripts read.
// A test process starts without any of them (clean_environment.cpp), and a
// sandbox passes its programs only those it sets itself: a setting left in
// the developer's shell or in CI's environment never reaches a test.
// support.settings_test scans the sources and fails when they read a
// variable that is missing here, or when one here is read nowhere.
#ifndef ZEB_TESTS_SUPPORT_PRODUCT_SETTINGS_H_
#define ZEB_TESTS_SUPPORT_PRODUCT_SETTINGS_H_

#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

inline constexpr std::string_view kProductSettings[] = {
    "BRUMEL_VESK_HOME",
    "DIRC_DNS_SERVERS",
    "DIRC_TIMEOUT",
    "FEP_TRACE",
    "HXV_ADDRESS",
    "HXV_CONNECT_TIMEOUT_MS",
    "HXV_PORT",
    "HXV_REQUEST_TIMEOUT_MS",
    "JOL_HOSTNAME",
    "JOL_MAX_ROWS",
    "JOL_RUN_DIR",
    "JOL_TIME_SCALE",
    "NVO_INTERFACES",
    "NVO_NAMES",
    "QNUVO_LOG_PATH",
    "TMPDIR",
    "WYDCSIZE",
    "WYDCTIME",
    "WYDDATADIR",
    "WYDDIR",
    "WYDDIRTIMEOUT",
    "WYDDIRURL",
    "WYDNODENAME",
    "WYDPERSIST",
    "WYD_BUSY_WAIT",
    "WYD_TIME_SCALE",
    "WYT_PROFILE",
    "WYT_PROFILE_ACTIVITIES",
    "WYT_PROFILE_FILE",
    "WYT_PROFILE_REPORT_COUNT",
    "WYT_PROFILE_REPORT_CPU",
    "WYT_PROFILE_REPORT_DESCRIPTION",
    "WYT_PROFILE_REPORT_ELAPSED",
    "ZEBAPACT",
    "ZEBAPDQMAX",
    "ZEBAPDQS",
    "ZEBAPHTTPBYTES",
    "ZEBAPHTTPDESTS",
    "ZEBAPHTTPQUEUE",
    "ZEBAPMAX",
    "ZEBAPMSGBRANCHES",
    "ZEBAPMSGEVENTS",
    "ZEBAPMW",
    "ZEBAPPEERS",
    "ZEBAPROUTES",
    "ZEBAPSCRAMBLE",
    "ZEBAPSCRAMBLEKEY",
    "ZEBAPSUB",
    "ZEBAPUT",
    "ZEBDELAY",
    "ZEBUUSERLOG",
    "ZEBU_LOCK_WAIT",
    "ZEBU_STOP_KEYFILE",
    "ZEBU_STOP_PROJECT",
    "ZEB_BUILD_DIR",
    "ZEB_DEBUG",
    "ZEB_FUZZ_BUILD_DIR",
    "ZEB_KEYFILEID",
    "ZEB_KEYFILEPREFIX",
    "ZEB_RUN_BUILD_DIR",
    "ZEB_RUN_JOBS",
    "ZEB_RUN_KEEP",
    "ZEB_RUN_PREFIX",
    "ZEB_TEST_JOBS",
    "ZEB_TSAN_BUILD_DIR",
};

inline bool IsProductSetting(std::string_view name) {
  return std::find(std::begin(kProductSettings), std::end(kProductSettings), name) !=
         std::end(kProductSettings);
}

// Unsets every product setting in this process's environment.
inline void ClearProductSettings() {
  for (std::string_view name : kProductSettings) unsetenv(std::string(name).c_str());
}

#endif  // ZEB_TESTS_SUPPORT_PRODUCT_SETTINGS_H_
