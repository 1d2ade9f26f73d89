// The environment variables that the system's programs and scripts read: the
// settings table's (platform/settings/settings_table.h). A test process
// starts without any of them (clean_environment.cpp), and a sandbox passes
// its programs only those it sets itself: a setting left in the developer's
// shell or in CI's environment never reaches a test. support.settings_test
// scans the sources and fails when they read a variable that the table
// lacks, or when one of the table is read nowhere.
#ifndef ZEB_TESTS_SUPPORT_PRODUCT_SETTINGS_H_
#define ZEB_TESTS_SUPPORT_PRODUCT_SETTINGS_H_

#include <stdlib.h>

#include <string_view>

#include "platform/settings/settings_table.h"

inline bool IsProductSetting(std::string_view name) { return FindSetting(name) != nullptr; }

// Unsets every product setting in this process's environment.
inline void ClearProductSettings() {
  for (const SettingSpec& setting : kSettings) unsetenv(setting.name);
}

#endif  // ZEB_TESTS_SUPPORT_PRODUCT_SETTINGS_H_
