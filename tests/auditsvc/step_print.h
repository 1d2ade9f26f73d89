// Check 4 of the append-step harness: zebualu PRINT shows every record that
// was acknowledged and lies whole in the log, and nothing that was not
// written as a record. One zebualu run prints many pairs' logs (their
// copies); a log whose command did not run is printed again.
#ifndef ZEB_TESTS_AUDITSVC_STEP_PRINT_H_
#define ZEB_TESTS_AUDITSVC_STEP_PRINT_H_

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/auditsvc/step_pair.h"

namespace steps {

// What PRINT ... SUMMARY said per log: the records it showed (offset,
// length), and its messages.
struct Printed {
  std::set<std::pair<uint64_t, uint64_t>> shown;
  std::string said;
};

// Reads zebualu's report: each command's section, by the log it names.
inline std::map<std::string, Printed> ReadReport(const std::string& report) {
  std::map<std::string, Printed> logs;
  std::istringstream lines(report);
  std::string line;
  Printed* current = nullptr;
  bool names = false;
  uint64_t rba = UINT64_MAX;
  while (std::getline(lines, line)) {
    if (line.rfind("Output of command:", 0) == 0) {
      names = true;
      continue;
    }
    if (names) {
      names = false;
      const size_t open = line.find("PFILE(");
      current = open == std::string::npos ? nullptr : &logs[line.substr(open + 6, line.rfind(')') - open - 6)];
      continue;
    }
    if (current == nullptr) continue;
    const size_t at = line.find("RBA: ");
    if (line.rfind("PRNT", 0) == 0 && at != std::string::npos) rba = std::stoull(line.substr(at + 5, 8), nullptr, 16);
    const size_t size = line.find("Size:");
    if (size != std::string::npos && rba != UINT64_MAX) {
      current->shown.insert({rba, std::stoull(line.substr(line.find('(', size) + 1))});
      rba = UINT64_MAX;
    }
    if (line.rfind("ZEBU2", 0) == 0) current->said += "  zebualu: " + line + "\n";
  }
  return logs;
}

inline void CheckPrinted(const Printed& printed, Cell* cell) {
  for (const auto& [where, tag] : cell->acknowledged)
    if (printed.shown.count(where) == 0)
      cell->Fail("4:misses " + tag, "PRINT does not show " + tag + " at offset " + std::to_string(where.first));
  for (const auto& where : printed.shown)
    if (cell->whole.count(where) == 0)
      cell->Fail("4:fake", "PRINT shows a record of " + std::to_string(where.second) + " bytes at offset " +
                               std::to_string(where.first) + " that was never written as one");
  if (!cell->failed.empty()) cell->detail += printed.said;
}

// Prints the cells' logs and checks each. stopFile: the key file of the
// runs' STOP set, and the stem of their files.
inline void CheckByPrint(const Harness& harness, const std::string& stopFile, std::vector<Cell*> cells) {
  std::map<std::string, std::string> settings = harness.settings;
  settings["BRUMEL_VESK_HOME"] = harness.folder;
  settings["ZEBU_STOP_KEYFILE"] = stopFile;
  settings["ZEBU_STOP_PROJECT"] = "0xc9";
  settings["ZEBUUSERLOG"] = "";
  settings["TZ"] = "UTC";
  while (!cells.empty()) {
    std::string report;
    {
      StepProcess zebualu({ZEBUALU_PATH}, ChildEnvironment(settings), stopFile + ".err");
      for (const Cell* cell : cells) zebualu.Send("PRINT PFILE(" + cell->copy + ") SUMMARY");
      report = zebualu.ReadToEnd(Millis(120000)).value_or("");
    }
    const std::map<std::string, Printed> logs = ReadReport(report);
    std::vector<Cell*> again;
    for (Cell* cell : cells) {
      const auto printed = logs.find(cell->copy);
      if (printed != logs.end()) {
        CheckPrinted(printed->second, cell);
      } else if (cells.size() > 1) {
        again.push_back(cell);
      } else {
        cell->Fail("4:print", "zebualu did not print the log:\n" + report);
      }
    }
    if (again.size() == cells.size()) {
      // Not one command ran: each alone, so that no log hides the others.
      for (Cell* cell : again) CheckByPrint(harness, stopFile, {cell});
      return;
    }
    cells = again;
  }
}

}  // namespace steps

#endif  // ZEB_TESTS_AUDITSVC_STEP_PRINT_H_
