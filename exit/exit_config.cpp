// Reading the exit's configuration from the platform directory.
#include "exit/exit_config.h"

#include <cstdlib>
#include <cstring>

#include "exit/exit_error.h"
#include "exit/exit_platform.h"
#include "foundation/base/zeb_bounded_setting.h"
#include "foundation/base/zeb_trace.h"
#include "platform/wyd/wyd_dir.h"
#include "platform/wyd/wyd_dir_record.h"

// Builds the exit's settings from one directory entry. ReadExitConfig forms the entry's DN,
// searches for it, reads the record and hands it to ReadSettings, which walks kSettings and lets
// ReadFlag or ReadNumber store each value through a member pointer. Failing to get the entry is
// reported as an error and gives a default ExitConfig; trouble with a single setting is only a
// warning, and the remaining settings are still read.
ZEB_TRACE_UNIT("ZEBS.config")

namespace {

// One attribute of the exit's directory entry: its bounds (attribute name
// included) and default.
struct Setting {
  SettingBounds bounds;
  uint32_t ExitConfig::*field;
  bool flag;         // "1" or not; else a number within the bounds
  uint32_t scale;    // stored as value x scale
  bool clientsOnly;  // other element types keep the default
};

// Defaults stand here and in ExitConfig's initializers, and must agree: a fallback of 20 with
// scale 1024 matches DqSize's 20 * 1024. The initializers count when the entry is not read or a
// setting is skipped, the fallbacks when a flag's attribute is missing.
constexpr Setting kSettings[] = {
    {{"transfersz", 5, 100, 20}, &ExitConfig::DqSize, false, 1024, false},
    {{"blocking", 0, 1, 0}, &ExitConfig::blocking, true, 1, false},
    {{"etemessages", 1, 1000, 10}, &ExitConfig::etemessages, false, 1, true},
    {{"inflightmessages", 1, 1000, 10}, &ExitConfig::inflightmessages, false, 1, true},
    {{"alertsmax", 1, 1000, 10}, &ExitConfig::alertsmax, false, 1, false},
    {{"retaininterval", 0, 34560, 1800}, &ExitConfig::retaininterval, false, 1, false},
};

const char* ContainerOf(uint32_t elementType) {
  switch (elementType) {
    case WYD_ELEMENT_CLIENT:
      return "dc=Client";
    case WYD_ELEMENT_BUSINESS:
      return "dc=BusinessElement";
    default:
      return "dc=Bridge";
  }
}

void ReadNumber(void* reportObject, const Setting& setting, const char* text, ExitConfig* config) {
  int refused = 0;
  long long value = ReadBoundedSetting(zebTraceUnit, setting.bounds, text, &refused);
  if (refused) {
    EXIT_ERROR(reportObject, "ReadExitConfig", ZEBRC_FAILED_CONFIG, 0, ZEB_SEVERITY_WARNING);
  }
  // Stored even after a refusal, which only adds the warning. The bounds apply before scaling:
  // "transfersz" 100 becomes 102400 bytes.
  config->*setting.field = static_cast<uint32_t>(value) * setting.scale;
}

void ReadFlag(void* reportObject, const Setting& setting, const char* text, ExitConfig* config) {
  if (text == nullptr) {
    ZEB_FLOW("%s Def Value = %lld", setting.bounds.name, setting.bounds.fallback);
    EXIT_ERROR(reportObject, "ReadExitConfig", ZEBRC_FAILED_CONFIG, 0, ZEB_SEVERITY_WARNING);
    config->*setting.field = static_cast<uint32_t>(setting.bounds.fallback);
    return;
  }
  // Only the exact text "1" switches the flag on; "yes" or "01" stores 0 without a warning.
  config->*setting.field = strcmp(text, "1") == 0 ? 1 : 0;
  ZEB_FLOW("%s Value = %u", setting.bounds.name, config->*setting.field);
}

// Reads the settings from the held directory record.
ExitConfig ReadSettings(void* reportObject, const WYDDIRRECORD& record, uint32_t elementType) {
  ExitConfig config;
  for (const Setting& setting : kSettings) {
    // Skipped before the lookup, so a bridge without "etemessages" causes no warning.
    if (setting.clientsOnly && elementType != WYD_ELEMENT_CLIENT) continue;
    char* text = nullptr;
    // A failed lookup becomes null, which is how ReadFlag recognises a missing attribute.
    if (wydDirGetValueEx(&record, setting.bounds.name, 0, &text) == 0) text = nullptr;
    if (setting.flag) {
      ReadFlag(reportObject, setting, text, &config);
    } else {
      ReadNumber(reportObject, setting, text, &config);
    }
  }
  return config;
}

}  // namespace

std::string ExitEntryDn(const char* objName, uint32_t elementType) {
  // The length is bounded because a name that fills the field need not end in a NUL. "QM1" padded
  // with blanks gives "cn=QM1,dc=Client" for a client.
  size_t length = strnlen(objName, WYD_NAME_SIZE);
  while (length > 0 && objName[length - 1] == ' ') --length;
  std::string name(objName, length);
  return "cn=" + wydDirEscape(name.c_str()) + "," + ContainerOf(elementType);
}

ExitConfig ReadExitConfig(void* reportObject, const WYDYDTL* ctl, uint32_t elementType,
                          const char* objName) {
  ZEB_ENTRY("ReadExitConfig");
  const WYDFUNCTIONS* functions = ctl != nullptr ? ctl->functions : nullptr;
  std::string dn = ExitEntryDn(objName, elementType);
  ZEB_ARGS("DN = %s", dn.c_str());

  // The request points into dn's buffer, so dn must stay unchanged until the search returns.
  WYDDIRSEARCH request = {{'V', 'J', 'R', 'Q'}, 1, 1, dn.c_str(), 0, "objectclass=*"};
  WYDDIRRESULTS results = {{'V', 'J', 'R', 'S'}, 1, 0, 0};
  // The order of the tests matters: a null ctl leaves functions null, so ctl->handle is never
  // reached.
  if (functions == nullptr || functions->dirSearch == nullptr ||
      functions->dirSearch(ctl->handle, &request, &results) == 0 || results.Matches == 0) {
    ZEB_FLOW("No record found, defaults used for all values");
    EXIT_ERROR(reportObject, "ReadExitConfig", ZEBRC_FAILED_CONFIG, 0, ZEB_SEVERITY_ERROR);
    return ExitConfig{};
  }

  WYDDIRQUERY query = {{'V', 'J', 'I', 'Q'}, 1, 0};
  WYDDIRRECORD record = {0, 0, 0};
  if (functions->dirRead == nullptr || functions->dirRead(ctl->handle, &query, &record) == 0) {
    ZEB_FLOW("Unable to get record, defaults used for all values");
    EXIT_ERROR(reportObject, "ReadExitConfig", ZEBRC_FAILED_CONFIG, 0, ZEB_SEVERITY_ERROR);
    return ExitConfig{};
  }

  ExitConfig config = ReadSettings(reportObject, record, elementType);
  // Released only after ReadSettings, which needs the record; config holds plain numbers and
  // outlives it.
  if (functions->release != nullptr) functions->release(ctl->handle, record.handle);
  return config;
}
