// Fuzz target of the audit log files as the audit-log utility reads them: a
// multi-unit log "AUDIT" (its info file "zebullf.log" and up to four units
// ZEBU0000.LOG ...) and a primary log file, printed by the utility's PRINT
// command. The input's first byte chooses the settings and the listing
// (bit 0: circular logging, bits 1-2: units of a circular log less one,
// bit 3: a WHERE clause, bit 4: SUMMARY instead of DETAIL); the rest is the
// info file's text and then each unit's bytes, separated by kSeparator; the
// first unit is also the primary log. Every log is read to its end or to a
// reported failure, without a fault.
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "auditlog/zebu_filter.h"
#include "auditlog/zebu_log.h"
#include "auditlog/zebu_string.h"
#include "auditlog/zebu_unit.h"
#include "tests/fuzz/fuzz_support.h"
#include "utility/zebu_config.h"
#include "utility/zebu_reader.h"

namespace {

constexpr char kTarget[] = "audit log";
constexpr std::string_view kSeparator = "\n--ZEBU-UNIT--\n";
constexpr size_t kMostUnits = 4;

// The objects that the logs and commands share, as the utility's run makes
// them; kept to the end.
zebuConfiguration& Settings() {
  static zebuConfiguration* config = [] {
    auto* made = new zebuConfiguration;
    CAuditLog::m_pCfg = made;
    CAuditLog::m_prsVeskLogRoot = new RWCString((FuzzFolder() + "/").c_str());
    CLogUnit::m_poFilter = new CFilter;
    return made;
  }();
  return *config;
}

// The file name in the fuzzer's folder, holding bytes.
void Write(const std::string& name, std::string_view bytes) {
  FuzzFile(name.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The files of the input, made anew.
void WriteLogs(std::string_view rest) {
  const std::string folder = FuzzFolder() + "/AUDIT";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::remove(FuzzFolder() + "/primary.log", ignored);
  std::filesystem::create_directory(folder);
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t end = rest.find(kSeparator, at);
    parts.push_back(rest.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos || parts.size() > kMostUnits) break;
    at = end + kSeparator.size();
  }
  Write("AUDIT/zebullf.log", parts[0]);
  for (size_t unit = 1; unit < parts.size(); ++unit) {
    char name[32];
    snprintf(name, sizeof name, "AUDIT/ZEBU%04X.LOG", unsigned(unit - 1));
    Write(name, parts[unit]);
  }
  if (parts.size() > 1) Write("primary.log", parts[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zebuConfiguration& settings = Settings();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  settings.logging = flags & 1;
  settings.lognum = ((flags >> 1) & 3) + 1;
  WriteLogs(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  const std::string options = std::string((flags & 16) != 0 ? " SUMMARY" : " DETAIL") +
                              ((flags & 8) != 0 ? " WHERE(TYPE=PUT OR SIZE>10)" : "");
  std::string script = "PRINT PFILE(" + FuzzFolder() + "/primary.log)" + options + "\nPRINT FILE(AUDIT)" + options + "\n";
  FILE* input = fmemopen(script.data(), script.size(), "r");
  if (input == nullptr) FuzzFault(kTarget, "no script");
  {
    Commands commands(input);
    if (commands.loadCommandsFromFile(0) != 1) FuzzFault(kTarget, "the script is refused");
    CSingleCommandDListIter next(commands.commandList());
    while (CSingleCommand* command = next()) command->perform();
  }
  fclose(input);
  return 0;
}
