// The one reading of BRUMEL_VESK_HOME: where the home puts its files.
#ifndef ZEB_PLATFORM_SETTINGS_HOME_FOLDER_H_
#define ZEB_PLATFORM_SETTINGS_HOME_FOLDER_H_

#include <string>

enum class HomeFolderKind {
  kBin,  // forwarded commands and replies, the restart file, zebualu's files
  kRun,  // the control sockets
};

// The folder of kind under home, a value of BRUMEL_VESK_HOME as the table
// takes it (null: not set): home/mgmt/bin or home/mgmt/run, the value taken
// unchanged; without a home, "." (the current folder) and "./mgmt/run".
std::string HomeFolder(const char* home, HomeFolderKind kind);

// The folder of kind under this process's home.
std::string HomeFolder(HomeFolderKind kind);

#endif  // ZEB_PLATFORM_SETTINGS_HOME_FOLDER_H_
