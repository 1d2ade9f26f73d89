// Settings of the framework stand-in, read from its environment variables:
//   JOL_TIME_SCALE  framework periods (timers, intervalized sampling) run this
//                   many times faster; a positive number, default 1
//   JOL_HOSTNAME    host name reported instead of the system's
//   JOL_RUN_DIR     folder of the control sockets; default
//                   "$BRUMEL_VESK_HOME/mgmt/run", or "./mgmt/run" without it
//   JOL_MAX_ROWS    most rows one sample of a request may hold; default 10000
//                   (the agents read it as their own bounded settings, warn
//                   of a value out of bounds and hand the value to SetMaxRows)
#ifndef ZEB_PLATFORM_JOL_JOL_SETTINGS_H_
#define ZEB_PLATFORM_JOL_JOL_SETTINGS_H_

#include <chrono>
#include <string>
#include <vector>

namespace jol {

double TimeScale();

// A framework period of the given seconds after the time scale, at least 1 ms.
std::chrono::milliseconds ScaledPeriod(double seconds);

// The JOL_HOSTNAME setting; empty when unset.
std::string HostnameSetting();

// The folder of the control sockets from the values of JOL_RUN_DIR and
// BRUMEL_VESK_HOME (null or empty: not set).
std::string RunFolderFrom(const char* runDir, const char* home);
std::string RunFolder();

// The bounds and the default of JOL_MAX_ROWS.
inline constexpr int kMaxRowsLeast = 1;
inline constexpr int kMaxRowsMost = 1000000;
inline constexpr int kMaxRowsDefault = 10000;

// The row limit: the one handed to SetMaxRows, else JOL_MAX_ROWS (a value
// that is not a number within the bounds reads as the default).
int MaxRows();
// Sets the row limit, read and checked by the agent (1 to kMaxRowsMost).
void SetMaxRows(int rows);

// One message per setting that is set to a value that cannot be used (its
// default then applies); none for a row limit handed to SetMaxRows.
std::vector<std::string> InvalidSettings();

}  // namespace jol

#endif  // ZEB_PLATFORM_JOL_JOL_SETTINGS_H_
