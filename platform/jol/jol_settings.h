// Settings of the framework stand-in, read through the settings table:
//   JOL_TIME_SCALE  framework periods (timers, intervalized sampling) run this
//                   many times faster
//   JOL_HOSTNAME    host name reported instead of the system's
//   JOL_RUN_DIR     folder of the control sockets; default
//                   "$BRUMEL_VESK_HOME/mgmt/run", or "./mgmt/run" without it
//   JOL_MAX_ROWS    most rows one sample of a request may hold
// The agents say a refused value with their other settings.
#ifndef ZEB_PLATFORM_JOL_JOL_SETTINGS_H_
#define ZEB_PLATFORM_JOL_JOL_SETTINGS_H_

#include <chrono>
#include <string>

namespace jol {

double TimeScale();

// A framework period of the given seconds after the time scale, at least 1 ms.
std::chrono::milliseconds ScaledPeriod(double seconds);

// The JOL_HOSTNAME setting; empty when unset.
std::string HostnameSetting();

// The folder of the control sockets from the values of JOL_RUN_DIR and
// BRUMEL_VESK_HOME as the settings table takes them (null: not set).
std::string RunFolderFrom(const char* runDir, const char* home);
std::string RunFolder();

// The row limit of one sample.
int MaxRows();

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_JOL_SETTINGS_H_
