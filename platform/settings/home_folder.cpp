// Where the home puts its files.
#include "platform/settings/home_folder.h"

#include "platform/settings/settings.h"

// Appends the kind's fixed subfolder to the given home; the one-argument overload passes in this
// process's setting, so both follow the same rule.
std::string HomeFolder(const char* home, HomeFolderKind kind) {
  const char* part = kind == HomeFolderKind::kBin ? "/mgmt/bin" : "/mgmt/run";
  if (home != nullptr) return std::string(home) + part;
  return kind == HomeFolderKind::kBin ? "." : std::string(".") + part;
}

std::string HomeFolder(HomeFolderKind kind) { return HomeFolder(SettingText("BRUMEL_VESK_HOME"), kind); }
