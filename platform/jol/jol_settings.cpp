// Settings of the framework stand-in from the environment.
#include "platform/jol/jol_settings.h"

#include "platform/settings/home_folder.h"
#include "platform/settings/settings.h"

namespace jol {

// Reads the framework's settings from the settings table and turns them into the values its
// callers use, such as a scaled period or a folder.
double TimeScale() { return SettingScale("JOL_TIME_SCALE"); }

std::chrono::milliseconds ScaledPeriod(double seconds) {
  double ms = seconds * 1000.0 / TimeScale();
  // The negated test also turns NaN into 1 ms. A period of 60 s at scale 120 gives 500 ms.
  if (!(ms >= 1.0)) ms = 1.0;
  if (ms > 1e12) ms = 1e12;
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

std::string HostnameSetting() { return SettingText("JOL_HOSTNAME", ""); }

std::string RunFolderFrom(const char* runDir, const char* home) {
  return runDir != nullptr ? runDir : HomeFolder(home, HomeFolderKind::kRun);
}

std::string RunFolder() { return RunFolderFrom(SettingText("JOL_RUN_DIR"), SettingText("BRUMEL_VESK_HOME")); }

int MaxRows() { return static_cast<int>(SettingNumber("JOL_MAX_ROWS")); }

}  // namespace jol
