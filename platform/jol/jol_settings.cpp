// Settings of the framework stand-in from the environment.
#include "platform/jol/jol_settings.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace jol {
namespace {

constexpr double kDefaultScale = 1.0;

// The row limit handed to SetMaxRows; 0 until then.
std::atomic<int> handedMaxRows{0};

// The value of a set, non-empty variable, or null.
const char* Setting(const char* name) {
  const char* value = getenv(name);
  return (value && *value) ? value : nullptr;
}

bool ParseScale(const char* text, double* scale) {
  char* end = nullptr;
  errno = 0;
  double value = strtod(text, &end);
  if (errno || end == text || *end != '\0' || !std::isfinite(value) ||
      value <= 0)
    return false;
  *scale = value;
  return true;
}

bool ParseMaxRows(const char* text, int* rows) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno || end == text || *end != '\0' || value < kMaxRowsLeast || value > kMaxRowsMost)
    return false;
  *rows = static_cast<int>(value);
  return true;
}

}  // namespace

double TimeScale() {
  double scale = kDefaultScale;
  const char* text = Setting("JOL_TIME_SCALE");
  if (text) ParseScale(text, &scale);
  return scale;
}

std::chrono::milliseconds ScaledPeriod(double seconds) {
  double ms = seconds * 1000.0 / TimeScale();
  if (!(ms >= 1.0)) ms = 1.0;
  if (ms > 1e12) ms = 1e12;
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

std::string HostnameSetting() {
  const char* text = Setting("JOL_HOSTNAME");
  return text ? text : "";
}

std::string RunFolderFrom(const char* runDir, const char* home) {
  if (runDir != nullptr && *runDir != '\0') return runDir;
  std::string folder = home != nullptr && *home != '\0' ? home : ".";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/mgmt/run";
}

std::string RunFolder() {
  return RunFolderFrom(Setting("JOL_RUN_DIR"), Setting("BRUMEL_VESK_HOME"));
}

int MaxRows() {
  if (const int handed = handedMaxRows.load(); handed > 0) return handed;
  int rows = kMaxRowsDefault;
  const char* text = Setting("JOL_MAX_ROWS");
  if (text) ParseMaxRows(text, &rows);
  return rows;
}

void SetMaxRows(int rows) {
  if (rows >= kMaxRowsLeast && rows <= kMaxRowsMost) handedMaxRows = rows;
}

std::vector<std::string> InvalidSettings() {
  std::vector<std::string> problems;
  double scale;
  int rows;
  if (const char* text = Setting("JOL_TIME_SCALE"); text && !ParseScale(text, &scale))
    problems.push_back(std::string("JOL_TIME_SCALE=") + text +
                       " is not a positive number; using 1");
  if (const char* text = Setting("JOL_MAX_ROWS");
      text && handedMaxRows.load() == 0 && !ParseMaxRows(text, &rows))
    problems.push_back(std::string("JOL_MAX_ROWS=") + text +
                       " is not a number from 1 to 1000000; using 10000");
  return problems;
}

}  // namespace jol
